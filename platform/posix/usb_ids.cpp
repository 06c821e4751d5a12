/*
 * Splits the environment variable at its commas into board ids, gathering malformed entries into
 * one hint while the good ones still count. A variable that is set but empty gives an empty list,
 * not the defaults.
 */
#include "platform/posix/usb_ids.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/posix/stderr_hint.h"
#include "platform/settings.h"

namespace {

// One to four hex digits and nothing else.
bool parse_hex16(const char* text, const char* end, std::uint16_t* value) {
  // The length limit keeps the value within 16 bits: ffff fits, 10000 is refused.
  if (end - text < 1 || end - text > 4) return false;
  auto [stop, error] = std::from_chars(text, end, *value, 16);
  // A stop before the end means a stray character, as in 12g4.
  return error == std::errc{} && stop == end;
}

std::atomic_flag skipped_hint_given;

}  // namespace

std::vector<UsbId> usb_board_ids() {
  const char* variable = std::getenv(USB_IDS_VARIABLE);
  if (variable == nullptr) return {std::begin(DEFAULT_USB_IDS), std::end(DEFAULT_USB_IDS)};
  std::vector<UsbId> ids;
  std::string skipped;  // the entries that do not parse, for the hint
  const char* item = variable;
  for (;;) {
    const char* end = std::strchr(item, ',');
    if (end == nullptr) end = item + std::strlen(item);
    // The search ends with this entry, so zz,1209:0001 does not lend zz the later colon.
    const char* colon = static_cast<const char*>(std::memchr(item, ':', static_cast<std::size_t>(end - item)));
    UsbId id{};
    if (colon != nullptr && parse_hex16(item, colon, &id.vendor) && parse_hex16(colon + 1, end, &id.product)) {
      ids.push_back(id);
    } else if (end != item) {
      // An empty entry, as after a trailing comma, is passed over unmentioned.
      skipped += (skipped.empty() ? "'" : ", '") + std::string(item, end) + "'";
    }
    if (*end == '\0') break;
    item = end + 1;
  }
  if (!skipped.empty()) {
    print_hint_once(skipped_hint_given, "%s entries skipped: %s; each is vvvv:pppp in hex, e.g. 1209:0001",
                    USB_IDS_VARIABLE, skipped.c_str());
  }
  return ids;
}
