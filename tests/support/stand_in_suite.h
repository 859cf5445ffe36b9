#pragma once

#include "support/stand_in.h"

#include <gtest/gtest.h>

namespace velloria::test {

// A test suite that shares one stand-in service among its tests: started before the first,
// stopped after the last.
template <typename Base = ::testing::Test> class StandInSuite : public Base {
protected:
    static void SetUpTestSuite()
    {
        service = new StandIn();
        ASSERT_TRUE(service->start()) << service->error().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
    }

    static inline StandIn* service = nullptr;
};

} // namespace velloria::test
