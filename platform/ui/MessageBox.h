#pragma once
// Message boxes of the headless user interface: every box shown is recorded
// in order, and a front end (a web page, a command line, a test) takes them
// and shows them to its person. A box is answered at once with its default
// button.
#include <string>
#include <vector>

namespace halvo::ui {

enum class BoxIcon { None, Information, Warning, Error };

struct MessageBoxRecord {
  std::string text;     // UTF-8
  std::string caption;  // "" for the program's default caption
  BoxIcon icon = BoxIcon::None;
};

// Records a box (from any thread); returns the answer, always OK (1).
int ShowMessageBox(const std::string& text, const std::string& caption = "", BoxIcon icon = BoxIcon::None);
// Takes and clears the boxes shown so far by this process.
std::vector<MessageBoxRecord> TakeMessageBoxes();

}  // namespace halvo::ui
