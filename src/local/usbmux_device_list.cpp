#include "local/usbmux_device_list.h"

#include "base/format.h"
#include "base/version.h"

namespace dz::local {
namespace {

constexpr std::uint32_t kListDevicesTag = 1;

void AppendLittleEndian(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}

std::uint32_t LittleEndianAt(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// `text` with XML's five character entities and numeric references decoded;
// anything else is kept as it is.
std::string DecodeXmlText(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool decoded = false;
    if (text[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (text.substr(i, entity.size()) == entity) {
          out += c;
          i += entity.size();
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += text[i++];
  }
  return out;
}

std::string_view SkipSpace(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\r' || s[0] == '\n')) {
    s.remove_prefix(1);
  }
  return s;
}

}  // namespace

std::string EncodeUsbmuxListDevices(std::uint32_t tag) {
  const std::string plist = Sprintf(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>ClientVersionString</key>\n\t<string>dazezar-uzazudovorod %s</string>\n"
      "\t<key>MessageType</key>\n\t<string>ListDevices</string>\n"
      "\t<key>ProgName</key>\n\t<string>dazezar-uzazudovorod</string>\n"
      "</dict>\n"
      "</plist>\n",
      BuildVersion);
  std::string message;
  AppendLittleEndian(message, static_cast<std::uint32_t>(kUsbmuxHeaderBytes + plist.size()));
  AppendLittleEndian(message, kUsbmuxPlistVersion);
  AppendLittleEndian(message, kUsbmuxPlistMessage);
  AppendLittleEndian(message, tag);
  return message + plist;
}

Result<std::size_t> UsbmuxMessageMissing(std::string_view received) {
  if (received.size() < kUsbmuxHeaderBytes) return kUsbmuxHeaderBytes - received.size();
  const std::uint32_t length = LittleEndianAt(received, 0);
  const std::uint32_t version = LittleEndianAt(received, 4);
  const std::uint32_t type = LittleEndianAt(received, 8);
  if (version != kUsbmuxPlistVersion || type != kUsbmuxPlistMessage) {
    return MakeError("usbmux answer of version %d type %d, not a property list", version, type);
  }
  if (length < kUsbmuxHeaderBytes || length > kUsbmuxMaxMessageBytes) {
    return MakeError("usbmux answer of %d bytes", length);
  }
  return length > received.size() ? length - received.size() : 0;
}

std::vector<std::string> UsbmuxListedSerials(std::string_view plist) {
  constexpr std::string_view kKey = "<key>SerialNumber</key>";
  constexpr std::string_view kOpen = "<string>";
  constexpr std::string_view kClose = "</string>";
  std::vector<std::string> serials;
  for (std::size_t at = plist.find(kKey); at != std::string_view::npos;
       at = plist.find(kKey, at + kKey.size())) {
    std::string_view rest = SkipSpace(plist.substr(at + kKey.size()));
    if (rest.substr(0, kOpen.size()) != kOpen) continue;
    rest.remove_prefix(kOpen.size());
    const std::size_t end = rest.find(kClose);
    if (end == std::string_view::npos) break;
    serials.push_back(DecodeXmlText(rest.substr(0, end)));
  }
  return serials;
}

asio::awaitable<Result<std::vector<std::string>>> ListRemoteUsbmuxDevices(GetSSHConn ssh) {
  // 1. A channel of our own, as every local tool's connection has.
  std::shared_ptr<ssh::Connection> connection;
  if (ssh) connection = co_await ssh();
  if (!connection) co_return MakeError("listing the remote devices: no remote connection");
  std::string channel_type = kChannelType;
  auto channel = co_await connection->OpenChannel(channel_type);
  if (!channel) co_return MakeError("listing the remote devices: %s", channel.error());
  std::shared_ptr<ssh::Channel> stream = *channel;
  struct CloseOnExit {
    ssh::Channel& channel;
    ~CloseOnExit() { channel.Close(); }
  } close_channel{*stream};

  // 2. The request.
  const std::string request = EncodeUsbmuxListDevices(kListDevicesTag);
  std::size_t sent = 0;
  while (sent < request.size()) {
    auto [ec, n] =
        co_await stream->Write(asio::buffer(request.data() + sent, request.size() - sent));
    if (ec) co_return MakeError("sending ListDevices: %s", ec.message());
    sent += n;
  }

  // 3. The answer: one whole message.
  std::string answer;
  for (;;) {
    const Result<std::size_t> missing = UsbmuxMessageMissing(answer);
    if (!missing) co_return MakeError("reading the answer to ListDevices: %w", missing.error());
    if (*missing == 0) break;
    const std::size_t at = answer.size();
    answer.resize(at + *missing);
    auto [ec, n] = co_await stream->ReadSome(asio::buffer(answer.data() + at, *missing));
    answer.resize(at + n);
    if (ec) co_return MakeError("reading the answer to ListDevices: %s", ec.message());
  }
  co_return UsbmuxListedSerials(std::string_view(answer).substr(kUsbmuxHeaderBytes));
}

}  // namespace dz::local
