/*
 * Turns argv into one blank-joined text and finds "name=" values in it by plain substring search,
 * so the first occurrence of "name=" wins wherever it sits.
 */
#include "updater/command_line.h"

#include "app/log_writer.h"

namespace velmora {

std::string CommandLineText(int argc, const char* const* argv) {
  return CommandLineFromArgs(argc, argv);
}

std::string CommandLineValue(const std::string& command_line, const std::string& name) {
  const std::string key = name + "=";
  size_t start = command_line.find(key);
  if (start == std::string::npos) return {};
  std::string value = command_line.substr(start + key.size());
  size_t end = value.find('&');
  // "#" ends the value only when no "&" follows it: for example, "ver=1.2#x&auto=1" gives "1.2#x".
  if (end == std::string::npos) end = value.find('#');
  if (end != std::string::npos) value.resize(end);
  return value;
}

}  // namespace velmora
