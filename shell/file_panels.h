// The system's save and open panels. Each is shown without blocking on the main thread and answers
// once through its callback, on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillora::shell {

class Window;

struct SavePanelRequest {
    std::string title;
    std::string suggested_name;
    std::vector<std::string> extensions;  // without the dot
};

struct OpenPanelRequest {
    std::string title;
    bool multiple = true;
    std::vector<std::string> extensions;
};

// A chosen path, or nothing when the user dismissed the panel.
using SavePanelDone = std::function<void(std::optional<std::string>)>;
using OpenPanelDone = std::function<void(std::optional<std::vector<std::string>>)>;

class FilePanels {
  public:
    virtual ~FilePanels() = default;
    // Called on the main thread. A panel that cannot be shown answers as dismissed.
    virtual void show_save(const Window* parent, SavePanelRequest request, SavePanelDone done) = 0;
    virtual void show_open(const Window* parent, OpenPanelRequest request, OpenPanelDone done) = 0;
};

}  // namespace quillora::shell
