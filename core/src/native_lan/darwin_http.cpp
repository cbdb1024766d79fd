/*
 * Fetches the capability document from one ticketed device and returns it with its hash and
 * length, or the first error met. send_lan_http_request checks the interface list, session, epoch
 * and ticket before it builds a request from the ticket's own fields. It then reads the body chunk
 * by chunk under a byte cap, testing the epoch around each read. The interface list is compared
 * once more before the text is checked, so a network change those tests detect discards the body.
 */
#include "core/src/native_lan/darwin_http.h"

#include "core/src/ops/text.h"
#include "core/src/system_sha256.h"

namespace quillora::core::lan {
namespace {

std::expected<void, LanError> require_network_epoch(const EpochBinding& epoch) {
    if (!check_network_epoch(epoch)) return std::unexpected(lan_error("NETWORK_CHANGED"));
    return {};
}

// The lists are compared position by position, which works because list_lan_interfaces returns
// them sorted and without duplicates. A failed enumeration keeps its own error instead of becoming
// NETWORK_CHANGED.
std::expected<void, LanError> interfaces_unchanged(const LanPlatform& platform, const InterfaceList& bound) {
    auto fresh = list_lan_interfaces(*platform.interfaces);
    if (!fresh) return std::unexpected(fresh.error());
    if (interface_lists_differ(*fresh, bound)) return std::unexpected(lan_error("NETWORK_CHANGED"));
    return {};
}

}  // namespace

LanError map_lan_http_error(const platform::DeviceHttpError& error) {
    return lan_error(error.timed_out ? "TIMEOUT" : "TRANSPORT_FAILED");
}

std::expected<void, LanError> check_capability_document(std::string_view body) {
    const auto invalid = std::unexpected(lan_error("INVALID_CAPABILITIES"));
    if (body.empty() || body.size() > kMaxCapabilityBytes) return invalid;
    if (body.find('\0') != std::string_view::npos) return invalid;
    if (!ops::is_valid_utf8(body)) return invalid;
    // The size test above bounds this copy to 1 MiB. Upper-casing makes a lower-case "<!doctype"
    // match too, and a marker is refused wherever it stands, even inside an XML comment.
    const std::string upper = ops::ascii_uppercase_copy(body);
    if (upper.find("<!DOCTYPE") != std::string::npos || upper.find("<!ENTITY") != std::string::npos)
        return invalid;
    return {};
}

std::expected<ProbeDocument, LanError> send_lan_http_request(const LanPlatform& platform,
                                                             const ProbeStep& step,
                                                             std::shared_ptr<const std::atomic<bool>> abort) {
    if (auto r = interfaces_unchanged(platform, step.bound); !r) return std::unexpected(r.error());
    if (auto b = check_bound_session(*step.session); !b) return std::unexpected(b.error());
    if (auto r = require_network_epoch(step.epoch); !r) return std::unexpected(r.error());
    // A ticket whose expiry equals the current instant is already refused.
    if (!(platform.clock->now() < step.ticket.expiry)) return std::unexpected(lan_error("INVALID_TICKET"));
    const DiscoveredDevice& device = step.ticket.device;
    if (!in_same_subnet(device.interface.address, device.interface.netmask, device.address))
        return std::unexpected(lan_error("INVALID_TICKET"));

    platform::DeviceHttpRequest request;
    request.url = "http://" + format_ipv4(device.address) + ":" + std::to_string(device.port) +
                  std::string(kCapabilityPath);
    request.interface_name = device.interface.name;
    request.local_ipv4 = device.interface.address;
    request.headers = {"Accept: application/xml, text/xml", "Accept-Encoding: identity"};
    request.connect_timeout = kProbeConnectTimeout;
    request.request_timeout = kProbeRequestTimeout;

    std::string body;
    {
        // The response lives only inside this block, so it is destroyed before the interfaces are
        // listed again below.
        auto response = platform.http->get(request, std::move(abort));
        if (!response) return std::unexpected(map_lan_http_error(response.error()));
        if (auto r = require_network_epoch(step.epoch); !r) return std::unexpected(r.error());
        if ((*response)->status() != 200) return std::unexpected(lan_error("HTTP_REJECTED"));
        // A declared length only allows an early refusal. The loop counts the bytes that arrive,
        // so an absent or understated length does not lift the cap.
        if (auto declared = (*response)->declared_length(); declared && *declared > kMaxCapabilityBytes)
            return std::unexpected(lan_error("INVALID_CAPABILITIES"));
        if (auto enc = (*response)->content_encoding(); enc && *enc != "identity")
            return std::unexpected(lan_error("INVALID_CAPABILITIES"));
        for (;;) {
            if (auto r = require_network_epoch(step.epoch); !r) return std::unexpected(r.error());
            auto chunk = (*response)->next_chunk();
            if (!chunk) return std::unexpected(map_lan_http_error(chunk.error()));
            if (auto r = require_network_epoch(step.epoch); !r) return std::unexpected(r.error());
            if (!*chunk) break;
            // The body never grows past the cap, so the subtraction cannot wrap. With 1048000
            // bytes held, a chunk of 576 still fits and one of 577 is refused.
            if ((*chunk)->size() > kMaxCapabilityBytes - body.size())
                return std::unexpected(lan_error("INVALID_CAPABILITIES"));
            body.append(reinterpret_cast<const char*>((*chunk)->data()), (*chunk)->size());
        }
        if (auto r = require_network_epoch(step.epoch); !r) return std::unexpected(r.error());
    }
    if (auto r = interfaces_unchanged(platform, step.bound); !r) return std::unexpected(r.error());
    if (auto r = check_capability_document(body); !r) return std::unexpected(r.error());
    ProbeDocument doc;
    // Hash and length must be taken before the body is moved into the document.
    doc.sha256 = sha256_hex(std::string_view(body));
    doc.byte_length = body.size();
    doc.xml = std::move(body);
    return doc;
}

}  // namespace quillora::core::lan
