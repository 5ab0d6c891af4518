// The least a window showing a live Domoticz can do, as a second yardstick
// for scripts/bench-startup: the bare window, plus what no live start can
// leave out with this program's stack. libcurl is loaded on a thread once
// the toolkit is up, asks the server one question, the push socket's module
// (Qt WebSockets) is loaded beside it and opens the server's socket, and the
// label changes when the socket is up: one answer, one more frame. The two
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
#include <string>
#include <thread>

namespace {

using GlobalInit = int (*)(long);
using EasyInit = void* (*)();
using EasySetopt = int (*)(void*, int, ...);
using EasyPerform = int (*)(void*);
using OpenSocket = void (*)(QLabel*, int);

// The numbers of curl.h's options, which this file does not include (the
// library is loaded as the program loads it, not linked).
constexpr int kOptUrl = 10002, kOptProxy = 10004, kOptWriteFunction = 20011;
constexpr long kGlobalDefault = 3;

size_t dropBody(char*, size_t size, size_t n, void*) { return size * n; }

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
    void* curl = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    void* socket = dlopen(NIDORA_BARE_SOCKET_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (curl == nullptr || socket == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      std::_Exit(1);
    }
    bind<void (*)()>(socket, "bare_socket_prepare")();
    bind<GlobalInit>(curl, "curl_global_init")(kGlobalDefault);
    void* h = bind<EasyInit>(curl, "curl_easy_init")();
    const std::string url =
        "http://127.0.0.1:" + std::to_string(port) + "/json.htm?type=command&param=getversion";
    auto setopt = bind<EasySetopt>(curl, "curl_easy_setopt");
    setopt(h, kOptUrl, url.c_str());
    setopt(h, kOptProxy, "");
    setopt(h, kOptWriteFunction, &dropBody);
    bind<EasyPerform>(curl, "curl_easy_perform")(h);
    auto open = bind<OpenSocket>(socket, "bare_socket_open");
    QMetaObject::invokeMethod(label, [label, port, open] { open(label, port); });
  }).detach();
  window.show();
  return QApplication::exec();
}
