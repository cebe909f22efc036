#pragma once
// The checks config-set makes before it sends settings: the rules the provider
// applies when it reads each setting, so that nothing is stored that the
// provider would refuse, ignore or replace by its default.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvo::tapitool {

// Checks a type-2 record (setSize bytes) in which the settings named in
// changed were just set. False, with what is wrong and what is accepted in
// *error, for the first that the provider would not take as it is.
bool CheckSettings(const uint8_t* set, size_t setSize, const std::vector<std::string>& changed, std::string* error);

// What a person should know about settings that are stored as asked but do
// not do what they seem to: a trace turned on that writes no file.
std::vector<std::string> SettingsNotes(const uint8_t* set, size_t setSize, const std::vector<std::string>& changed);

}  // namespace halvo::tapitool
