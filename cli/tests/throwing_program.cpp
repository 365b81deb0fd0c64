// A program whose main lets an exception go, in the main thread or another, as a fault would.
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const std::string how = argc > 1 ? argv[1] : "";
  std::printf("started\n");
  if (how == "thread") std::thread([] { throw std::runtime_error("a worker failed"); }).join();
  if (how == "other") throw 42;
  std::filesystem::create_directories("/proc/no-such-folder/clip");
  return 0;
}
