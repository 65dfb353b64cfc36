#pragma once
// A fixture over a real server of the test's product (ngircd, InspIRCd), started for each test
// and skipped where it cannot run; the client quits before the server stops.
#include "RealIrcServer.h"

#include <gtest/gtest.h>

#include <memory>

template <class Base>
class LiveFixture : public Base, public ::testing::WithParamInterface<IrcProduct> {
protected:
    void SetUp() override
    {
        Base::SetUp();
        QString why;
        Irc = StartRealIrcServer(this->GetParam(), &why);
        if (!Irc)
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(Irc->Started()) << Irc->Log().toStdString();
    }
    void TearDown() override
    {
        this->QuitLive();
        Base::TearDown();
        Irc.reset();
    }

    std::unique_ptr<RealIrcServer> Irc;
};
