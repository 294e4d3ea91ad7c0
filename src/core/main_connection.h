#pragma once

#include "core/datamod.h"

namespace ov {

// Closes the data module's main connection however a task ends, so that no task holds the
// school's database between cycles.
class MainConnection {
public:
    explicit MainConnection(Tdm_data& dm) : dm_(dm) {}
    ~MainConnection() { dm_.DisconnectDB(); }
    MainConnection(const MainConnection&) = delete;
    MainConnection& operator=(const MainConnection&) = delete;

private:
    Tdm_data& dm_;
};

}  // namespace ov
