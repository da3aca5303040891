// Fuzz target of the keyword case reader: any text either reads as a TOML case whose translation the
// input reader accepts, or is refused with one InputError line naming the file ("fuzz.toml:<line>:
// <message>", or "fuzz.toml: <message>" for a key that is missing). The translation of an accepted
// case reads again as an input file, so that what the TOML reader writes is always a file of the
// input reader's syntax.
//
// Anything else stops the fuzzer: another exception, a message of several lines or without the file,
// and every sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <driver/input.h>
#include <driver/input_record.h>
#include <driver/toml_case.h>
#include <model/model_parameters.h>

namespace {

constexpr const char* kFileName = "fuzz.toml";

[[noreturn]] void fault(const std::string& what, const std::string& detail = "") {
  std::fprintf(stderr, "toml case fuzzer: %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ",
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

void checkRefusal(const std::string& message) {
  if (message.find('\n') != std::string::npos)
    fault("refusal of more than one line", message);
  const std::string head = std::string(kFileName) + ":";
  if (message.compare(0, head.size(), head) != 0 || message.size() <= head.size() + 1)
    fault("refusal does not name the file", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  taviro::model::ModelParameters p;
  taviro::driver::InputEcho echo;
  std::string inputText;
  try {
    taviro::driver::parseCase(p, kFileName, text, false, echo, inputText);
  } catch (const taviro::driver::InputError& error) {
    checkRefusal(error.what());
    return 0;
  } catch (const std::exception& error) {
    fault("an exception other than InputError", error.what());
  }
  try {
    (void)taviro::driver::InputRecord::read("translated.inp", inputText);
  } catch (const std::exception& error) {
    fault("the translation of an accepted case does not read", error.what());
  }
  return 0;
}
