#pragma once

#include <QTimer>
#include <QWidget>

namespace nidora::widgets {

// An activity indicator: a turning arc in the theme's primary colour.
class Spinner : public QWidget {
 public:
  explicit Spinner(QWidget* parent = nullptr);
  void Start();
  void Stop();
  bool IsRunning() const { return timer_.isActive(); }
  QSize sizeHint() const override { return {28, 28}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace nidora::widgets
