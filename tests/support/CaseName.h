// Names for the cases of a parameterised test, made of the sentence each case carries as its
// name, so that a failure and ctest's list say which case it is.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace case_testing {

// A test-name suffix made of the case's name: letters and digits, each word capitalised, the
// rest dropped.
template <typename Case> std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name;
    bool upper = true;
    for (const char* c = info.param.name; *c; c++) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

} // namespace case_testing
