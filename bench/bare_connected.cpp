// The least a window showing a live Domoticz can do, as a second yardstick
// for scripts/bench-startup: the bare window, plus what no live start can
// leave out with this program's stack. Its connection's module (Qt Network
// and Qt WebSockets) is loaded on a thread once the toolkit is up; on one
// network thread it asks the server one question, then opens the server's
// socket, and the label changes when the socket is up: one answer, one more
// frame. The two
// toolkit warm-ups any program starting a thread during a library load needs
// are made (see Application::New). What a live start costs above this is the
// program's own; what this costs above the bare window is the stack's.
//   nidora_bare_connected PORT
#include <dlfcn.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMetaObject>
#include <QVariantAnimation>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using OpenSocket = void (*)(QLabel*, int);

template <typename F>
F bind(void* lib, const char* name) {
  return reinterpret_cast<F>(dlsym(lib, name));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  (void)QAccessible::isActive();
  {
    QVariantAnimation warm;
    warm.setDuration(0);
    warm.start();
  }
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Bare Qt window"));
  auto* label = new QLabel(QStringLiteral("Hello"));
  window.setCentralWidget(label);
  window.resize(1000, 700);
  std::thread([label, port] {
    void* socket = dlopen(NIDORA_BARE_SOCKET_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (socket == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      std::_Exit(1);
    }
    bind<void (*)()>(socket, "bare_socket_prepare")();
    bind<OpenSocket>(socket, "bare_socket_open")(label, port);
  }).detach();
  window.show();
  return QApplication::exec();
}
