#pragma once
// The script interface of halvo-config: the same pages and rules as the web
// page, without a browser. Output goes to out, problems to err; the result
// is the program's exit status.
#include <iosfwd>
#include <string>
#include <vector>

namespace halvo::configapp {

// NAME=VALUE lines of every field (or of the named ones) of the instance's sheet.
int GetCommand(int instance, const std::vector<std::string>& names, std::ostream& out, std::ostream& err);
// Gives the fields their values through the pages (secrets as NAMEFile=PATH),
// presses OK and stores; a refused value is reported with the page's message.
int SetCommand(int instance, const std::vector<std::string>& assignments, std::ostream& out, std::ostream& err);
// The instance list.
int ListCommand(std::ostream& out, std::ostream& err);
// The media-driver dialog's fields, and setting them.
int DriverGetCommand(std::ostream& out, std::ostream& err);
int DriverSetCommand(const std::vector<std::string>& assignments, std::ostream& out, std::ostream& err);

}  // namespace halvo::configapp
