#include <gtest/gtest.h>

#include "rovido/base/LibraryState.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/base/handles/ObjMap.h"

namespace {

void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST(ObjMapTest, SetKeepsTheFirstValueAndNullKeysFail) {
  _clRtpObjMap map;
  EXPECT_EQ(map.Set(P(5), P(50)), P(5));
  EXPECT_EQ(map.Set(P(5), P(51)), nullptr);
  EXPECT_EQ(map.Get(P(5)), P(50));
  EXPECT_EQ(map.Get(nullptr), nullptr);
  EXPECT_EQ(map.Set(nullptr, P(1)), nullptr);
  EXPECT_EQ(map.Remove(nullptr), nullptr);
  // A pair with a null value counts as absent.
  EXPECT_EQ(map.Set(P(6), nullptr), P(6));
  EXPECT_EQ(map.Get(P(6)), nullptr);
  EXPECT_EQ(map.Remove(P(6)), nullptr);
  EXPECT_EQ(map.Set(P(6), P(60)), P(6));
  EXPECT_EQ(map.Size(), 2);
  EXPECT_EQ(map.Remove(P(5)), P(50));
  EXPECT_EQ(map.Remove(P(5)), nullptr);
  map.Clear();
  EXPECT_EQ(map.Size(), 0);
}

TEST(ObjMapTest, RemoveFirstTakesTheSmallestKey) {
  _clRtpObjMap map;
  map.Set(P(9), P(90));
  map.Set(P(4), P(40));
  EXPECT_EQ(map.RemoveFirst(), P(40));
  EXPECT_EQ(map.RemoveFirst(), P(90));
  EXPECT_EQ(map.RemoveFirst(), nullptr);
}

TEST(ObjMapTest, SmallAndLargeKeysBehaveAlike) {
  // Counted handles, the keys around the end of the small range, and
  // pointer-sized keys: the same answers whichever way they are found.
  const uintptr_t keys[] = {1, 63, 64, 1000, 65535, 65536, 70000, uintptr_t{0x7f0012345678}};
  _clRtpObjMap map;
  for (uintptr_t k : keys) EXPECT_EQ(map.Set(P(k), P(k + 1)), P(k)) << k;
  for (uintptr_t k : keys) {
    EXPECT_EQ(map.Get(P(k)), P(k + 1)) << k;
    EXPECT_EQ(map.Get(P(k + 2)), nullptr) << k;
    EXPECT_EQ(map.Set(P(k), P(k + 3)), nullptr) << k;
  }
  EXPECT_EQ(map.Size(), 8);
  EXPECT_EQ(map.Remove(P(65535)), P(65536));
  EXPECT_EQ(map.Get(P(65535)), nullptr);
  EXPECT_EQ(map.Remove(P(65536)), P(65537));
  EXPECT_EQ(map.Get(P(65536)), nullptr);
  EXPECT_EQ(map.RemoveFirst(), P(2));
  EXPECT_EQ(map.Get(P(1)), nullptr);
  EXPECT_EQ(map.Get(P(1000)), P(1001));
  map.Clear();
  for (uintptr_t k : keys) EXPECT_EQ(map.Get(P(k)), nullptr) << k;
}

TEST(ObjMapTest, TwoWayMap) {
  _clRtpObjMap2 map;
  void *a = P(0xA), *b = P(0xB);
  EXPECT_EQ(map.Set(a, b), a);
  EXPECT_EQ(map.Get(a), b);
  EXPECT_EQ(map.Get(b), a);
  EXPECT_EQ(map.Size(), 1);
  EXPECT_NE(map.Remove(b), nullptr);
  EXPECT_EQ(map.Get(a), nullptr);
  EXPECT_EQ(map.Get(b), nullptr);
  EXPECT_EQ(map.Remove(a), nullptr);
  map.Set(a, b);
  map.Clear();
  EXPECT_EQ(map.Get(b), nullptr);
}

struct Obj : clRtpHandleObject {
  explicit Obj(int kind) : clRtpHandleObject(kind) {}
};

TEST(HandleMapTest, HandlesNameObjectsOnlyWhileTheLibraryIsOpen) {
  RovIdoLibrarySetOpen(false);
  Obj session(RTP_HANDLE_SESSION), stream(RTP_HANDLE_STREAM);
  void* h1 = RtpHandleNew();
  EXPECT_NE(h1, nullptr);
  EXPECT_EQ(RtpHandleRegister(h1, &session), nullptr) << "library closed";
  RovIdoLibrarySetOpen(true);
  EXPECT_FALSE(_IsRtpApiLayerUp() == false);
  EXPECT_EQ(RtpHandleRegister(h1, &session), h1);
  void* h2 = RtpHandleNew();
  EXPECT_NE(h2, h1);
  EXPECT_EQ(RtpHandleRegister(h2, &stream), h2);
  EXPECT_EQ(RtpHandleGet(h1), &session);
  EXPECT_EQ(RtpHandleGet(nullptr), nullptr);

  _RtpSetLastError(0);
  EXPECT_EQ(RtpHandleCheck(h2, RTP_HANDLE_SESSION), nullptr) << "a stream handle for a session";
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_SESSION_HANDLE);
  EXPECT_EQ(RtpHandleCheck(h1, RTP_HANDLE_CONNECTION), nullptr);
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_CONNECTION_HANDLE);
  EXPECT_EQ(RtpHandleCheck(h1, RTP_HANDLE_STREAM), nullptr);
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_STREAM_HANDLE);
  EXPECT_EQ(RtpHandleCheck(h1, RTP_HANDLE_STREAM, EP_ERR_HANDLE), nullptr);
  EXPECT_EQ(_RtpGetLastError(), EP_ERR_HANDLE);
  EXPECT_EQ(RtpHandleCheck(h2, RTP_HANDLE_STREAM), &stream);

  RovIdoLibrarySetOpen(false);
  EXPECT_EQ(RtpHandleGet(h1), nullptr) << "closed: not found although still mapped";
  EXPECT_EQ(RtpHandleRemove(h1), &session) << "removal works after the close";
  RovIdoLibrarySetOpen(true);
  RtpHandleClearAll();
  EXPECT_EQ(RtpHandleGet(h2), nullptr);
  RovIdoLibrarySetOpen(false);
}

TEST(HandleMapTest, NewHandlesSkipValuesInUse) {
  RovIdoLibrarySetOpen(true);
  Obj o(RTP_HANDLE_STREAM);
  void* h = RtpHandleNew();
  uintptr_t next = reinterpret_cast<uintptr_t>(h) + 1;
  ASSERT_EQ(RtpHandleRegister(P(next), &o), P(next));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(RtpHandleNew()), next + 1);
  RtpHandleClearAll();
  RovIdoLibrarySetOpen(false);
}

}  // namespace
