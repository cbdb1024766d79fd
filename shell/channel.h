#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/json.h"

namespace quillora::shell {

class AppCore;

// A channel to the page, made by the page and passed as an argument ("__CHANNEL__:<id>").
// Messages reach the page in the order they were sent from one thread.
class Channel {
  public:
    Channel(std::weak_ptr<AppCore> app, std::string window_label, std::uint64_t id)
        : app_(std::move(app)), window_label_(std::move(window_label)), id_(id) {}

    void send(const Json& message) const;
    void send_json_text(std::string json_text) const;
    std::uint64_t id() const { return id_; }

    // The id of a channel argument's text form.
    static std::optional<std::uint64_t> parse_arg(std::string_view text);
    static std::string arg_text(std::uint64_t id);

  private:
    std::weak_ptr<AppCore> app_;
    std::string window_label_;
    std::uint64_t id_;
};

}  // namespace quillora::shell
