#pragma once

// Private to the database layer: the Firebird OO API and its error conversion.
#include <firebird/Interface.h>

#include <string>

#include "core/db/error.h"

namespace ov::db::detail {

Firebird::IMaster* master();
Firebird::IUtil* util();

// Converts a Firebird exception into our Error, with `context` in front of the engine's
// message (e.g. "cannot attach to database '/x.fdb'").
[[noreturn]] void rethrow(const Firebird::FbException& e, const std::string& context);

// A status wrapper per call site, disposed on scope exit.
class Status {
public:
    Status() : status_(master()->getStatus()), wrapper_(status_) {}
    ~Status() { status_->dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    Firebird::ThrowStatusWrapper* operator&() { return &wrapper_; }

private:
    Firebird::IStatus* status_;
    Firebird::ThrowStatusWrapper wrapper_;
};

// Releases a reference-counted Firebird object on scope exit.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    ~Ref() { reset(); }
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    void reset(T* p = nullptr) {
        if (p_ != nullptr) {
            if constexpr (requires(T * t) { t->release(); }) {
                p_->release();
            } else {
                p_->dispose();  // disposable, not reference-counted (e.g. IXpbBuilder)
            }
        }
        p_ = p;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T* release() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T* p_ = nullptr;
};

}  // namespace ov::db::detail
