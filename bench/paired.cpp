// Times two programs as whole processes in alternating pairs and prints the
// median of the per-pair ratios with its spread. Each side is a list of
// commands run one after the other, started here directly (no shell, so
// none of a shell's start-up or forking is measured); a side's time runs
// from the start of its first command to the end of its last.
//
// Usage: bench_paired RUNS [-C DIR] [--clean PATH]... A: SIDE_A B: SIDE_B
//   (the words "A:" and "B:" begin the sides, so that a command's own "--"
//   stays an argument of it)
//   SIDE: COMMAND [";" COMMAND]...; COMMAND: [NAME=VALUE]... PROGRAM ARG...
//   with the variables set for that command alone; a word ">FILE" sends its
//   standard output to FILE (else to /dev/null; standard error always goes
//   there). -C runs everything in DIR; every --clean PATH is removed, untimed,
//   before each run of either side.
//
// Each side runs once untimed first, which must succeed (its standard
// error is then shown); then RUNS pairs, A before B in even pairs and B
// before A in odd ones, so that a warm cache favours neither. Output, one
// line: MEDIAN_A_US MEDIAN_B_US RATIO_MEDIAN RATIO_MIN RATIO_MAX FAULTS_A
// FAULTS_B, where a ratio is A's time over B's within one pair and a side's
// faults are the median over its timed runs of the page faults (minor and
// major) of all its commands, which depend on the program, not on the load.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::vector<std::string> env;  // NAME=VALUE entries set for this command
  std::vector<std::string> argv;
  std::string out;  // empty: /dev/null
};
using Side = std::vector<Command>;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bench_paired: %s\n", message.c_str());
  std::exit(2);
}

// Runs one command to its end; its standard error goes to errFile, or to
// /dev/null when that is empty. Gives its wait status and adds its page
// faults to *faults.
int runCommand(const Command& c, const std::string& errFile, long* faults) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string& out = c.out.empty() ? std::string("/dev/null") : c.out;
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string err = errFile.empty() ? std::string("/dev/null") : errFile;
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> argv;
  for (const auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : c.env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) die(std::string("cannot start ") + c.argv[0] + ": " + std::strerror(rc));
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) die(std::string("wait4: ") + std::strerror(errno));
  }
  if (faults != nullptr) *faults += usage.ru_minflt + usage.ru_majflt;
  return status;
}

// Runs a side; gives false when a command fails.
bool runSide(const Side& side, const std::string& errFile, std::string* failed, long* faults = nullptr) {
  for (const Command& c : side) {
    int status = runCommand(c, errFile, faults);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      if (failed != nullptr) *failed = c.argv[0];
      return false;
    }
  }
  return true;
}

void clean(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    if (ec) die("cannot remove " + p + ": " + ec.message());
  }
}

double timeSide(const Side& side, const std::vector<std::string>& cleanPaths, const char* name,
                std::vector<double>& faults) {
  clean(cleanPaths);
  long count = 0;
  auto t0 = std::chrono::steady_clock::now();
  std::string failed;
  if (!runSide(side, "", &failed, &count)) die(std::string("side ") + name + ": " + failed + " failed in a timed run");
  faults.push_back(static_cast<double>(count));
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Side parseSide(const std::vector<std::string>& words) {
  Side side(1);
  for (const auto& w : words) {
    if (w == ";") {
      side.emplace_back();
    } else if (w.size() > 1 && w[0] == '>') {
      side.back().out = w.substr(1);
    } else if (side.back().argv.empty() && w.find('=') != std::string::npos && w[0] != '=' && w[0] != '/') {
      side.back().env.push_back(w);
    } else {
      side.back().argv.push_back(w);
    }
  }
  for (const auto& c : side) {
    if (c.argv.empty()) die("a side holds an empty command");
  }
  return side;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_paired RUNS [-C DIR] [--clean PATH]... A: SIDE_A B: SIDE_B");
  int runs = std::atoi(argv[1]);
  if (runs < 1) die("RUNS must be at least 1");
  std::vector<std::string> cleanPaths;
  int i = 2;
  for (; i < argc && std::strcmp(argv[i], "A:") != 0; ++i) {
    std::string a = argv[i];
    if (a == "-C" && i + 1 < argc) {
      if (chdir(argv[++i]) != 0) die(std::string("cannot enter ") + argv[i] + ": " + std::strerror(errno));
    } else if (a == "--clean" && i + 1 < argc) {
      cleanPaths.push_back(argv[++i]);
    } else {
      die("unknown option " + a);
    }
  }
  std::vector<std::vector<std::string>> sides;
  for (; i < argc; ++i) {
    const char* marker = sides.empty() ? "A:" : "B:";
    if (sides.size() < 2 && std::strcmp(argv[i], marker) == 0) {
      sides.emplace_back();
    } else {
      sides.back().push_back(argv[i]);
    }
  }
  if (sides.size() != 2 || sides[0].empty() || sides[1].empty()) die("two sides are needed, after A: and B:");
  const Side a = parseSide(sides[0]), b = parseSide(sides[1]);

  // The check runs, which also warm the caches.
  const std::string errFile = std::filesystem::temp_directory_path() / ("bench-paired-" + std::to_string(getpid()));
  for (const auto& [side, name] : {std::pair{&a, "A"}, std::pair{&b, "B"}}) {
    clean(cleanPaths);
    std::filesystem::remove(errFile);
    std::string failed;
    if (!runSide(*side, errFile, &failed)) {
      std::fprintf(stderr, "bench_paired: side %s: %s failed:\n", name, failed.c_str());
      if (FILE* f = std::fopen(errFile.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) std::fwrite(buf, 1, n, stderr);
        std::fclose(f);
      }
      std::filesystem::remove(errFile);
      return 1;
    }
  }
  std::filesystem::remove(errFile);

  std::vector<double> ta, tb, ratios, fa, fb;
  for (int r = 0; r < runs; ++r) {
    double x, y;
    if (r % 2 == 0) {
      x = timeSide(a, cleanPaths, "A", fa);
      y = timeSide(b, cleanPaths, "B", fb);
    } else {
      y = timeSide(b, cleanPaths, "B", fb);
      x = timeSide(a, cleanPaths, "A", fa);
    }
    ta.push_back(x);
    tb.push_back(y);
    ratios.push_back(x / y);
  }
  clean(cleanPaths);
  std::printf("%.0f %.0f %.4f %.4f %.4f %.0f %.0f\n", median(ta), median(tb), median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
              median(fa), median(fb));
  return 0;
}
