#pragma once

#include <QTimer>
#include <QWidget>

namespace nidora::widgets {

// An activity indicator: a turning arc in the theme's primary colour.
// A page of a dialog that says it is waiting: a turning spinner above
// `text`, both in the middle.
QWidget* NewLoadingView(const QString& text, QWidget* parent);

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
