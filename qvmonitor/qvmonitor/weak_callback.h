#pragma once
// Hands an owner's member function to asynchronous completions without keeping the
// owner alive: a completion that arrives after the owner is gone only logs a warning.
#include "log/qv_log.h"

#include <functional>
#include <memory>
#include <utility>

namespace qvclient {

template <typename OwnerPtr, typename Callable>
struct WeakCallbackDetails {
    std::weak_ptr<typename OwnerPtr::element_type> owner;
    Callable callable;

    template <typename... Args>
    void operator()(Args&&... args) const {
        if (OwnerPtr locked = owner.lock()) {
            callable(std::forward<Args>(args)...); // `locked` keeps the owner until the call returns
            return;
        }
        QV_LOG(warn, "guard object released: do not execute function");
    }
};

// Wraps `callable` (a member function bound to the owner's raw pointer) for `owner`.
template <typename Owner, typename Callable>
WeakCallbackDetails<std::shared_ptr<Owner>, Callable> makeWeakCallback(const std::shared_ptr<Owner>& owner,
                                                                       Callable callable) {
    return {owner, std::move(callable)};
}

} // namespace qvclient
