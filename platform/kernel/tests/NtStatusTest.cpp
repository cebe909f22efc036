#include "platform/kernel/NtStatus.h"

#include <gtest/gtest.h>

#include "platform/base/WinError.h"

namespace {

TEST(NtStatusTest, MapsDriverStatusesToTheWin32ResultsCallersCheck) {
  const struct {
    NTSTATUS status;
    DWORD error;
  } cases[] = {
      {STATUS_SUCCESS, ERROR_SUCCESS},
      {STATUS_PENDING, ERROR_IO_PENDING},
      {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
      {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {STATUS_DEVICE_BUSY, ERROR_BUSY},
      {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
      {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
      {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
      {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
      {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
      {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
      {STATUS_DEVICE_CONFIGURATION_ERROR, ERROR_BAD_CONFIGURATION},
      {static_cast<NTSTATUS>(0xC0FFEE00u), ERROR_GEN_FAILURE},
  };
  for (const auto& c : cases) EXPECT_EQ(Win32FromNtStatus(c.status), c.error) << std::hex << c.status;
}

}  // namespace
