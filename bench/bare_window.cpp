// The yardstick of scripts/bench-startup: the least a Qt Widgets program
// does to put a window on the screen (a label in a main window, at the size
// Nidora opens with).
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Bare Qt window"));
  window.setCentralWidget(new QLabel(QStringLiteral("Hello")));
  window.resize(1000, 700);
  window.show();
  return QApplication::exec();
}
