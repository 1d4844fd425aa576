// What long work says while it runs, for a person who watches a terminal:
// a line for each step that talks to the network or vendors, naming the
// dependency it is for, and the progress that git prints passed through as
// it comes. Commands get one only when standard error is a terminal, so
// scripts, tests and the assistant server never see these lines.
#pragma once

#include <string>
#include <string_view>

namespace modpact::support {

class Progress {
 public:
  explicit Progress(int fd, std::string dependency = "") : fd_(fd), for_(std::move(dependency)) {}

  // The same terminal, for the steps of one dependency.
  Progress For(std::string dependency) const { return Progress(fd_, std::move(dependency)); }
  // One line: the dependency, then what is being done ("cloning URL").
  void Step(std::string_view what) const;
  // Bytes a child printed about its progress, written as they come. Control
  // characters other than line feed, carriage return and tab are dropped:
  // a remote's messages reach the terminal inside them.
  void Echo(std::string_view bytes) const;

 private:
  void write(std::string_view bytes) const;
  int fd_;
  std::string for_;
};

}  // namespace modpact::support
