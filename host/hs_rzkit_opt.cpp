// The system options THREADS and CPUCOUNT: their defaults, their values as numbers, their checks.
#include <cstdlib>
#include <thread>

#include "host/host.h"
#include "host/hs_rzkit.h"
#include "host/threads.h"

namespace vekhost {
namespace {
// Turns the texts of THREADS and CPUCOUNT into numbers and checks them, both by way of
// wholeNumber. Reading falls back to a default on text it cannot use, where the check refuses it
// with a message.
double machineCpus() {
  return static_cast<double>(machine_processors());
}

bool wholeNumber(const std::string &text, double *value) {
  if (text.empty()) return false;
  char *end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  // The negated comparison also rejects NaN, and the range is tested before the cast, which is
  // undefined for values that do not fit. "4.0" passes, "2.5" does not.
  if (end == text.c_str() || *end != '\0' || !(d >= 0) || d > 2147483647.0 || d != static_cast<double>(static_cast<int64_t>(d)))
    return false;
  *value = d;
  return true;
}
}  // namespace

bool thread_option_value(const std::string &name, bool found, const std::string &text, double *value) {
  std::string v;
  for (char c : text) v += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (name == "THREADS") {
    *value = !found || v.empty() || v == "YES" ? 1.0 : v == "NO" ? 0.0 : (wholeNumber(v, value) ? *value : 1.0);
    return true;
  }
  if (name == "CPUCOUNT") {
    if (found && v == ".") {
      *value = gcb()->missing;
      return true;
    }
    // n is compared only once wholeNumber has set it; "0" gives the machine's count.
    double n;
    *value = !found || v.empty() || v == "ACTUAL" || !wholeNumber(v, &n) || n < 1 ? machineCpus() : n;
    return true;
  }
  return false;
}

// Compares the text as given, so "yes" in lower case is refused; other option names pass.
bool check_thread_option(const std::string &name, const std::string &value, std::string *error) {
  double n;
  if (name == "THREADS" && !(value == "YES" || value == "NO" || wholeNumber(value, &n))) {
    *error = "The option THREADS=" + value + " is not YES, NO or a number.";
    return false;
  }
  if (name == "CPUCOUNT" && !(value == "ACTUAL" || value == "." || (wholeNumber(value, &n) && n >= 1))) {
    *error = "The option CPUCOUNT=" + value + " is not a positive count, ACTUAL or a missing value.";
    return false;
  }
  return true;
}
}  // namespace vekhost
