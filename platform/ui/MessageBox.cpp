#include "platform/ui/MessageBox.h"

#include <mutex>

namespace halvo::ui {
namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
std::vector<MessageBoxRecord>& Shown() {
  static std::vector<MessageBoxRecord> shown;
  return shown;
}

}  // namespace

int ShowMessageBox(const std::string& text, const std::string& caption, BoxIcon icon) {
  std::lock_guard<std::mutex> guard(Lock());
  Shown().push_back({text, caption, icon});
  return 1;
}

std::vector<MessageBoxRecord> TakeMessageBoxes() {
  std::lock_guard<std::mutex> guard(Lock());
  std::vector<MessageBoxRecord> out;
  out.swap(Shown());
  return out;
}

}  // namespace halvo::ui
