#pragma once

#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/fatal.h"
#include "shell/type_name.h"

namespace quillora::shell {

// Shared state keyed by its type. Registration happens before the application is built; afterwards
// the registry is only read, so lookups need no lock.
class StateRegistry {
  public:
    template <class T>
    void manage(std::shared_ptr<T> value) {
        const std::type_index key(typeid(T));
        if (states_.contains(key)) {
            fatal("state for type '" + std::string(type_name<T>()) + "' is already being managed");
        }
        states_.emplace(key, std::shared_ptr<void>(std::move(value)));
        order_.emplace_back(type_name<T>());
    }

    template <class T>
    std::shared_ptr<T> get() const {
        const auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // Type names in registration order.
    const std::vector<std::string>& order() const { return order_; }

  private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    std::vector<std::string> order_;
};

}  // namespace quillora::shell
