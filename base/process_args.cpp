#include "base/process_args.h"

namespace base {
namespace {

std::vector<std::string>& Storage() {
  // Never destroyed: other threads may still read it while the process exits.
  static auto* arguments = new std::vector<std::string>();
  return *arguments;
}

// glibc calls .init_array entries with (argc, argv, envp), for static and
// dynamic executables alike; this keeps argv without any reading of /proc.
void CaptureArguments(int argc, char** argv, char** /*envp*/) {
  auto& arguments = Storage();
  arguments.clear();
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
}

[[gnu::section(".init_array"),
  gnu::used]] void (*const kCaptureArguments)(int, char**, char**) = &CaptureArguments;

}  // namespace

const std::vector<std::string>& ProcessArguments() { return Storage(); }

}  // namespace base
