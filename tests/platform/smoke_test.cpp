/*
 * Checks that an unclaimed port reads 0xFF after boot.
 */
#include <gtest/gtest.h>

#include "platform/ports.h"
#include "support/test_machine.h"

TEST(PortBus, UnclaimedPortReadsFF) {
  BootTestMachine();
  EXPECT_EQ(InPort(0x300), 0xFF);
}
