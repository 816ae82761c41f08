/*
 * Starts a thread on construction that opens and closes one connection to the given address every
 * 5 ms. It keeps going until the destructor sets the stop flag and joins the thread, or until 400
 * rounds, about two seconds of sleeping, have passed.
 */
#include "http/listener_waker.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace vistar::server::http {
namespace {

// Opens and closes one connection to host:port; any failure is ignored.
void poke(const std::string& host, int port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  if (ipv6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    // A wildcard or unparsable address is reached through the loopback interface instead.
    if (host == "::" || ::inet_pton(AF_INET6, host.c_str(), &addr.sin6_addr) != 1) addr.sin6_addr = in6addr_loopback;
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (host == "0.0.0.0" || ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ::close(fd);
}

}  // namespace

// The thread is declared after done_, so the flag exists before run() starts.
ListenerWaker::ListenerWaker(std::string host, int port)
    : host_(std::move(host)), port_(port), thread_([this] { run(); }) {}

ListenerWaker::~ListenerWaker() {
  done_.store(true);
  thread_.join();
}

void ListenerWaker::run() {
  // A bounded number of pokes: the stop normally completes after the first one.
  for (int i = 0; i < 400 && !done_.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Checked again after the sleep so that no poke starts once the destructor has asked to stop.
    if (!done_.load()) poke(host_, port_);
  }
}

}  // namespace vistar::server::http
