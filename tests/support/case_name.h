#pragma once

#include <gtest/gtest.h>

#include <string>

namespace ov::test {

// Names the instances of a parameterised test after the `name` member of their case.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
        return param.param.name;
    }
};

}  // namespace ov::test
