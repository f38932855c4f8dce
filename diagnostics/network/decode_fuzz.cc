// libFuzzer target over the address decoders and the socket table line
// parser: no input may crash them, read past it, or give a result outside
// the forms the report relies on. Built and run by tests/fuzz/decoders_test.sh.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "network/decode.h"
#include "network/sockets.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

bool isDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace grindle;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  if (auto ip = hex2ip(in)) require(size >= 8 && ip->size() >= 7 && ip->size() <= 15);
  if (auto port = hex2port(in)) require(size >= 4 && !port->empty() && port->size() <= 5);
  if (auto ip6 = hex2ip6(in)) require(size == 32 && ip6->size() <= 40);

  std::string text(in);
  ipv6shorten(text);
  require(text.size() <= size + 1);

  if (size > 0) {
    std::string chopped(in.substr(1));
    const int len = static_cast<int>(data[0]) - 16;  // also zero and negative lengths
    const std::size_t before = chopped.size();
    ipv6chop(chopped, len);
    require(chopped.size() <= before && (before == 0 || !chopped.empty()));
  }

  for (AddressFamily family : {AddressFamily::IPv4, AddressFamily::IPv6}) {
    std::optional<SocketRow> row = parseSocketLine(in, family);
    if (!row) continue;
    require(row->state.size() == 2);
    require(!row->inode || isDigits(*row->inode));
    std::string columns = rowColumns("tcp\t", *row);
    require(columns.find('\n') == std::string::npos);
  }
  return 0;
}
