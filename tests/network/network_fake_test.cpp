// The network layer against fake winsock entries: the pump step's deletion
// rule, shut-down, accepting, framed receive and send with short transfers,
// hostile lengths and the socket-event table.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "FakeWinsock.h"
#include "LogCapture.h"
#include "NeZetorak.h"
#include "RaRadaraLog.h"
#include "ZiDezaru.h"

using fake_winsock::Deliver;
using fake_winsock::Fake;
using fake_winsock::Framed;
using fake_winsock::Header;

namespace {

// Packs the event code into the low word and the error into the high word, the layout
// WSAGETSELECTEVENT and WSAGETSELECTERROR take apart. This lets a test hand the dispatcher the
// same lParam a posted socket message would carry.
LPARAM Event(int code, int error = 0) { return static_cast<LPARAM>(MAKELONG(code, error)); }

// Reads count bytes out of the ring and checks that the read succeeded. With count 0 it reads
// nothing and returns an empty string.
std::string HeldBytes(RingBuffer* ring, int count) {
  std::string out(count, '\0');
  if (count > 0) {
    EXPECT_EQ(0, ReadRingBuffer(ring, &out[0], count, 1));
  }
  return out;
}

// Replaces the fake socket's per-call send caps. As the send tests use them, each entry caps one
// send call in turn and -1 makes that call fail.
void FakeSocketLimits(UINT_PTR socket, std::initializer_list<int> limits) {
  Fake.sockets[socket].sendLimits.assign(limits);
}

// Byte i is (i * 7 + seed) & 255, so seed 3 gives 3, 10, 17, and so on. Any byte copied to the
// wrong place or shifted shows up in a comparison.
std::string Pattern(int size, int seed) {
  std::string out(size, '\0');
  for (int i = 0; i < size; i++) out[i] = static_cast<char>((i * 7 + seed) & 255);
  return out;
}

class NetworkFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_winsock::Install();
    // Streams the captured log on failure, so a refused start shows its logged reason.
    ASSERT_EQ(0, StartNetwork()) << log_.Text();
    listening_ = ListenNetwork(5000, "127.0.0.1");
    ASSERT_GE(listening_, 0);
  }
  void TearDown() override {
    // Shut-down runs before Restore so that its closing and cleanup calls still reach the fake,
    // which later tests count.
    ShutdownNetwork();
    fake_winsock::Restore();
    // Some tests swap in a failing ring allocator. Resetting it here keeps a failed assertion from
    // carrying it into the next test.
    RingBufferAlloc = MemAlloc;
  }

  // A connection accepted on the listening handle; its handle.
  int Accept() {
    // AcceptNetWork returns 1 on success, and a success must add exactly one network record.
    const int before = HandleManagers[HANDLETYPE_NETWORK].count;
    EXPECT_EQ(1, AcceptNetWork());
    EXPECT_EQ(before + 1, HandleManagers[HANDLETYPE_NETWORK].count);
    // The newest record is at the front of the list.
    return static_cast<HandleRecordHeader*>(HandleManagers[HANDLETYPE_NETWORK].listHead.next->owner)->handle;
  }
  // Gives nullptr once a handle has been deleted, which the deletion tests compare against.
  NetworkHandleRecord* Record(int handle) { return GetNetworkRecord(handle); }
  LRESULT Send(int handle, int code, int error = 0) {
    // Calls the window procedure directly instead of posting, so the event is handled at once and
    // its return value can be checked.
    return HandleSocketEventMessage(nullptr, SocketEventMessage, Record(handle)->socket, Event(code, error));
  }
  // Leaves the ring empty with both positions at `position`.
  static void PlaceRing(RingBuffer* ring, int capacityNeeded, int position) {
    // A capacityNeeded of 0 keeps the present capacity. That lets a test read the real capacity
    // after the first call and then place the positions relative to it.
    ASSERT_EQ(0, ReserveRingBuffer(ring, capacityNeeded));
    std::string filler(position, 'x');
    // Writing and then reading the same number of filler bytes advances both positions equally and
    // leaves no data held.
    ASSERT_EQ(0, WriteRingBuffer(ring, filler.data(), position));
    ASSERT_EQ(0, ReadRingBuffer(ring, &filler[0], position, 0));
    ASSERT_EQ(position, ring->readPosition);
  }

  test_support::LogCapture log_{"network_fake"};
  int listening_ = -1;
};

// ---------------------------------------------------------------------------
// Pump step

struct DeletionCase {
  // Flag values copied onto a freshly accepted record; deleted is the outcome expected after one
  // pump step with 1.
  int inUse, error, connected, lossTaken, autoDelete;
  bool deleted;
};

TEST_F(NetworkFakeTest, PumpDeletesExactlyFailedAndLostAutoDeleteHandles) {
  // Deletion is expected only for an in-use handle that has its error flag set, or that is closed,
  // has its loss taken and has auto-delete set.
  const DeletionCase cases[] = {
      {1, 1, 1, 0, 0, true},   // error, still connected
      {1, 1, 0, 0, 0, true},   // error, closed
      {1, 0, 0, 1, 1, true},   // lost, taken, auto-delete
      {1, 0, 0, 0, 1, false},  // loss not taken yet
      {1, 0, 0, 1, 0, false},  // no auto-delete
      {1, 0, 1, 1, 1, false},  // still connected
      {0, 1, 0, 1, 1, false},  // not in use: stays even with its error flag
      {1, 0, 1, 0, 1, false},  // a plain live connection
  };
  std::vector<int> handles;
  for (const DeletionCase& c : cases) {
    const int handle = Accept();
    NetworkHandleRecord* r = Record(handle);
    r->inUse = c.inUse;
    r->error = c.error;
    r->connected = c.connected;
    r->lossTaken = c.lossTaken;
    r->autoDelete = c.autoDelete;
    handles.push_back(handle);
  }
  PumpNetworkWindowMessages(0);
  // A pump step with 0 leaves every record in place, even those whose flags would get them
  // deleted.
  for (int handle : handles) EXPECT_NE(nullptr, Record(handle)) << "the pump step with 0 deletes nothing";

  // With 1 the step applies the deletion rule and still returns 0.
  EXPECT_EQ(0, PumpNetworkWindowMessages(1));
  for (size_t i = 0; i < handles.size(); i++) {
    SCOPED_TRACE(i);
    // The fake numbers sockets in order, so the i-th accepted connection owns socket 101 + i.
    const UINT_PTR socket = 101 + i;  // the listening socket is 100
    EXPECT_EQ(cases[i].deleted, Record(handles[i]) == nullptr);
    EXPECT_EQ(cases[i].deleted, Fake.sockets[socket].closed) << "a deleted handle's socket is closed";
  }
  // The listening handle is not touched by the deletion rule.
  EXPECT_NE(nullptr, Record(listening_));
}

TEST_F(NetworkFakeTest, DeletingNeighboursDuringTheWalkDeletesEveryOne) {
  std::vector<int> handles;
  for (int i = 0; i < 5; i++) {
    handles.push_back(Accept());
    // Every record is flagged, so each deletion happens while the record's neighbours are being
    // removed in the same walk.
    Record(handles.back())->error = 1;
  }
  PumpNetworkWindowMessages(1);
  for (int handle : handles) EXPECT_EQ(nullptr, Record(handle));
  // Only the listening handle is left in the count.
  EXPECT_EQ(1, HandleManagers[HANDLETYPE_NETWORK].count);
}

TEST_F(NetworkFakeTest, PumpDispatchesTheSocketWindowsMessages) {
  const int handle = Accept();
  Deliver(Record(handle)->socket, Framed("abc"));
  // Posting rather than calling directly means only the pump's dispatch can make the three framed
  // bytes count as complete.
  ASSERT_TRUE(PostMessageA(NetState.socketWindow, SocketEventMessage, Record(handle)->socket, Event(FD_READ)));
  EXPECT_EQ(0, PumpNetworkWindowMessages(1));
  EXPECT_EQ(3, Record(handle)->completeBytes);
}

// No fixture here, so the network was never started. Every entry point must return without
// touching the fake: no cleanup and no recv or send calls.
TEST(NetworkStoppedTest, EverythingReturnsAtOnceBeforeAStart) {
  test_support::LogCapture log("network_stopped");
  fake_winsock::Install();
  EXPECT_EQ(0, PumpNetworkWindowMessages(1));
  EXPECT_EQ(-1, AcceptNetWork());
  EXPECT_EQ(-1, RecvSocket(0));
  EXPECT_EQ(-1, SendSocket(0));
  EXPECT_EQ(-1, ListenNetwork(5000, nullptr));
  EXPECT_EQ(-1, ConnectNetwork("127.0.0.1", 5000));
  EXPECT_EQ(0, ShutdownNetwork());
  EXPECT_EQ(0, Fake.cleanups);
  EXPECT_EQ(0, Fake.recvCalls + Fake.sendCalls);
  // The shut-down log lines appear only when a started network is ended.
  EXPECT_FALSE(log.Has("ネットワーク関連の終了処理")) << "shut-down without a start writes nothing";
  fake_winsock::Restore();
}

// ---------------------------------------------------------------------------
// Shut-down

TEST_F(NetworkFakeTest, ShutdownEndsEveryHandleTheWindowAndWinsock) {
  const int a = Accept();
  const int b = Accept();
  // One handle carries an error and the other has queued bytes; shut-down must end both all the
  // same.
  Record(a)->error = 1;  // no matter their state
  ASSERT_EQ(0, WriteRingBuffer(&Record(b)->sendBuffer, "queued", 6));
  HWND window = NetState.socketWindow;
  NetworkReceiveBusy = 1;  // the busy flags are not part of the state
  // The block count is taken before shut-down, which must then free rings or records and so drop
  // below it.
  const int blocks = GetAllocCount();

  EXPECT_EQ(0, ShutdownNetwork());
  EXPECT_EQ(0, HandleManagers[HANDLETYPE_NETWORK].initialized);
  EXPECT_LT(GetAllocCount(), blocks);
  // Every socket the fake ever handed out, the listener's included, must be closed.
  for (auto& entry : Fake.sockets) EXPECT_TRUE(entry.second.closed) << entry.first;
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(1, Fake.cleanups);
  const std::string text = log_.Text();
  // Both log lines must be present, and the first must come before the second.
  const size_t begin = text.find("ネットワーク関連の終了処理を行います ");
  const size_t end = text.find("ネットワーク関連の終了処理は完了しました");
  ASSERT_NE(std::string::npos, begin) << text;
  ASSERT_NE(std::string::npos, end) << text;
  EXPECT_LT(begin, end);

  NetworkState zero = {};
  // Shut-down leaves NetState byte-for-byte zero, so a later start begins from nothing.
  EXPECT_EQ(0, memcmp(&zero, &NetState, sizeof(zero)));
  EXPECT_EQ(1, NetworkReceiveBusy);
  // This busy flag sits outside NetState and is not reset by teardown, so the test clears it
  // itself.
  NetworkReceiveBusy = 0;
  EXPECT_EQ(0, PumpNetworkWindowMessages(1));
  EXPECT_EQ(-1, AcceptNetWork());
  EXPECT_EQ(0, ShutdownNetwork());
  // A second shut-down finds nothing started and does not call cleanup again.
  EXPECT_EQ(1, Fake.cleanups) << "a second shut-down does nothing";
}

// Set by an interlocked exchange before threadEnded is written, so it is already 1 by the time
// shut-down can see the ended flag.
volatile LONG NetworkBodyDone = 0;  // set by the body just before its ended flag

// Spins until shut-down asks it to end, then lingers 20 ms. A shut-down that did not wait would
// return while NetworkBodyDone was still 0.
DWORD WINAPI NetworkThreadBody(void*) {
  while (*static_cast<volatile int*>(&NetState.threadEndRequest) == 0) Sleep(1);
  Sleep(20);
  InterlockedExchange(&NetworkBodyDone, 1);
  *static_cast<volatile int*>(&NetState.threadEnded) = 1;
  return 0;
}

TEST_F(NetworkFakeTest, ShutdownWaitsForTheNetworkThread) {
  NetworkBodyDone = 0;
  // Installs this body as the network thread, so shut-down's request-and-wait path runs against a
  // real thread.
  NetState.thread = CreateThread(nullptr, 0, NetworkThreadBody, nullptr, 0, nullptr);
  ASSERT_NE(nullptr, NetState.thread);
  HANDLE duplicate = nullptr;
  // Shut-down closes and clears NetState.thread, so a duplicate handle is the only way to wait on
  // the thread object afterwards.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), NetState.thread, GetCurrentProcess(), &duplicate, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(0, ShutdownNetwork());
  // Shut-down returns once the thread has set its ended flag; the thread
  // object is signalled when the thread has returned from its body.
  EXPECT_EQ(1, NetworkBodyDone) << "shut-down waited for the thread's end";
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(duplicate, 10000)) << "the thread had finished";
  CloseHandle(duplicate);
  EXPECT_EQ(nullptr, NetState.thread);
}

TEST_F(NetworkFakeTest, ShutdownWithAFinishedThreadClosesItsHandle) {
  // An unsignalled manual-reset event takes the thread handle's place. With threadEnded already 1,
  // shut-down must close the handle without waiting on it, or the test would hang.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  NetState.thread = event;
  NetState.threadEnded = 1;
  EXPECT_EQ(0, ShutdownNetwork());
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(event, &flags)) << "the handle was closed";
}

TEST_F(NetworkFakeTest, ShutdownWithTheWindowEndedPostsCloseAndPumpsNothing) {
  HWND window = NetState.socketWindow;
  // With the window marked as ended, shut-down posts WM_CLOSE and returns without pumping. The
  // message therefore stays queued and the window still exists, so the test destroys it itself.
  NetState.socketWindowEnded = 1;
  EXPECT_EQ(0, ShutdownNetwork());
  MSG message;
  EXPECT_TRUE(PeekMessageA(&message, window, WM_CLOSE, WM_CLOSE, PM_REMOVE)) << "WM_CLOSE is still waiting";
  EXPECT_TRUE(IsWindow(window));
  DestroyWindow(window);
}

TEST_F(NetworkFakeTest, LogLineCarriesTheWinsockError) {
  Fake.lastError = 10035;
  // NetworkLogPrintf returns -1 and appends the fake's last winsock error in brackets after the
  // text.
  EXPECT_EQ(-1, NetworkLogPrintf("acceptに失敗しました"));
  EXPECT_TRUE(log_.Has("ネットワークログ。acceptに失敗しました[10035]")) << log_.Text();
}

// ---------------------------------------------------------------------------
// Accept

TEST_F(NetworkFakeTest, AcceptFillsTheNewHandle) {
  const int handle = Accept();
  NetworkHandleRecord* r = Record(handle);
  // 16 is sizeof(sockaddr_in): an IPv4 listener accepts with the short address length.
  EXPECT_EQ(16, Fake.acceptLengths.back());
  EXPECT_EQ(1, r->inUse);
  EXPECT_EQ(1, r->connected);
  EXPECT_EQ(1, r->newlyAccepted);
  EXPECT_EQ(1, r->framing);
  EXPECT_EQ(1, r->autoDelete);
  EXPECT_EQ(0, r->connecting + r->lossTaken + r->error + r->datagram);
  // The peer address is taken from the fake's accept peer, 127.0.0.1.
  EXPECT_EQ(127, r->peerIPv4[0]);
  EXPECT_EQ(1, r->peerIPv4[3]);
  // The port is kept in network byte order, exactly as accept filled it.
  EXPECT_EQ(Fake.acceptPeer.sin_port, r->peerPort) << "the port as it arrives";
  // Accepted sockets register for read, write and close, but not for accept or connect.
  EXPECT_EQ(FD_READ | FD_WRITE | FD_CLOSE, Fake.sockets[r->socket].selectedEvents);
}

TEST_F(NetworkFakeTest, AcceptOnAnIPv6ListenerPassesTheLongAddressAndSettings) {
  Record(listening_)->ipv6 = 1;
  // These state-wide switches turn framing and auto-delete off for handles accepted from now on.
  NetState.noFraming = 1;
  NetState.noAutoDelete = 1;
  const int handle = Accept();
  // 28 is sizeof(sockaddr_in6), passed because the listener is marked IPv6.
  EXPECT_EQ(28, Fake.acceptLengths.back());
  EXPECT_EQ(1, Record(handle)->ipv6);
  EXPECT_EQ(0, Record(handle)->framing);
  EXPECT_EQ(0, Record(handle)->autoDelete);
}

TEST_F(NetworkFakeTest, AcceptFailuresLeaveNothing) {
  const int count = HandleManagers[HANDLETYPE_NETWORK].count;
  Fake.acceptFails = 1;
  // lastError is cleared first, so the code in the log line must be the one the failing accept
  // itself leaves.
  Fake.lastError = 0;
  EXPECT_EQ(-1, AcceptNetWork());
  EXPECT_TRUE(log_.Has("ネットワークログ。acceptに失敗しました[10035]")) << log_.Text();
  EXPECT_EQ(count, HandleManagers[HANDLETYPE_NETWORK].count);

  // The failing accept above used up acceptFails, so this accept succeeds and the event
  // registration fails instead.
  Fake.selectFails = 1;
  const UINT_PTR next = Fake.nextSocket;
  EXPECT_EQ(-1, AcceptNetWork());
  EXPECT_TRUE(log_.Has("WSAAsyncSelectのエラー in AcceptNetWork")) << log_.Text();
  EXPECT_EQ(count, HandleManagers[HANDLETYPE_NETWORK].count);
  // The socket handed out by the fake for this accept is closed together with its handle, and the
  // count returns to where it was.
  EXPECT_TRUE(Fake.sockets[next].closed) << "the accepted socket is closed with its handle";

  DeleteHandle(listening_);
  const int blocks = GetAllocCount();
  // With the listener deleted, accept returns -1 before allocating anything.
  EXPECT_EQ(-1, AcceptNetWork()) << "no listening handle";
  EXPECT_EQ(blocks, GetAllocCount());
}

TEST_F(NetworkFakeTest, AcceptEventGivesAcceptsResult) {
  // FD_ACCEPT on the listener returns whatever AcceptNetWork returns: 1, then -1 once the fake's
  // accept fails.
  EXPECT_EQ(1, Send(listening_, FD_ACCEPT));
  Fake.acceptFails = 1;
  EXPECT_EQ(-1, Send(listening_, FD_ACCEPT));
}

// ---------------------------------------------------------------------------
// Receive

TEST_F(NetworkFakeTest, HeaderSplitOverTwoEvents) {
  const int handle = Accept();
  NetworkHandleRecord* r = Record(handle);
  const std::string message = Framed("hello, world");
  // Only 2 of the 4 header bytes arrive, so no length is known yet and incomingLeft stays 0.
  Deliver(r->socket, message.substr(0, 2));
  EXPECT_EQ(1, Send(handle, FD_READ));
  EXPECT_EQ(0, r->incomingLeft);
  EXPECT_EQ(0, r->completeBytes);
  EXPECT_EQ(2, r->headerReceived) << "a part header is taken and kept";
  // The other 2 header bytes and the 12 body bytes complete the message on the second event.
  Deliver(r->socket, message.substr(2));
  EXPECT_EQ(1, Send(handle, FD_READ));
  EXPECT_EQ(12, r->completeBytes);
  EXPECT_EQ("hello, world", HeldBytes(&r->receiveBuffer, 12));
}

TEST_F(NetworkFakeTest, MessageWrapsTheRingsEnd) {
  const int handle = Accept();
  NetworkHandleRecord* r = Record(handle);
  // The first call grows the ring to at least 100 bytes, and the real capacity is read afterwards.
  // The second call leaves both positions 10 bytes before the end.
  PlaceRing(&r->receiveBuffer, 100, 0);
  const int capacity = r->receiveBuffer.capacity;
  PlaceRing(&r->receiveBuffer, 0, capacity - 10);
  const std::string data = Pattern(50, 3);

  // The header and part of the data first: nothing counts as whole yet.
  Deliver(r->socket, Header(50) + data.substr(0, 6));
  // The 4 header bytes are not stored. The 6 body bytes move the write position from capacity - 10
  // to capacity - 4, and 50 - 6 = 44 bytes stay outstanding.
  EXPECT_EQ(0, RecvSocket(handle));
  EXPECT_EQ(44, r->incomingLeft);
  EXPECT_EQ(0, r->completeBytes);
  EXPECT_EQ(capacity - 4, r->receiveBuffer.writePosition);

  // Of the remaining 44 bytes, 4 fill the end and 40 wrap to the start. All 50 fit in the free
  // space, so the ring does not grow.
  Deliver(r->socket, data.substr(6));
  EXPECT_EQ(0, RecvSocket(handle));
  EXPECT_EQ(capacity, r->receiveBuffer.capacity) << "no growth was needed";
  EXPECT_EQ(40, r->receiveBuffer.writePosition) << "the rest went to the start";
  EXPECT_EQ(50, r->completeBytes);
  EXPECT_EQ(data, HeldBytes(&r->receiveBuffer, 50));
}

TEST_F(NetworkFakeTest, FirstPartOfAWrappingTransferShort) {
  const int handle = Accept();
  NetworkHandleRecord* r = Record(handle);
  PlaceRing(&r->receiveBuffer, 100, 0);
  const int capacity = r->receiveBuffer.capacity;
  PlaceRing(&r->receiveBuffer, 0, capacity - 10);
  const std::string data = Pattern(30, 9);
  Deliver(r->socket, Framed(data));
  // The header, then the first part short, then whole.
  Fake.sockets[r->socket].recvLimits = {4, 7};
  // The caps take the 4 header bytes, then only 7 of the 10 bytes up to the end. That leaves the
  // write position at capacity - 3 and 30 - 7 = 23 bytes outstanding.
  EXPECT_EQ(0, RecvSocket(handle));
  EXPECT_EQ(capacity - 3, r->receiveBuffer.writePosition);
  EXPECT_EQ(23, r->incomingLeft);
  // The caps are used up, so the next call writes 3 bytes to the end and 20 from the start, ending
  // at 20.
  EXPECT_EQ(0, RecvSocket(handle));
  EXPECT_EQ(20, r->receiveBuffer.writePosition);
  EXPECT_EQ(30, r->completeBytes);
  EXPECT_EQ(data, HeldBytes(&r->receiveBuffer, 30));
}

TEST_F(NetworkFakeTest, TwoMessagesInOneEvent) {
  const int handle = Accept();
  NetworkHandleRecord* r = Record(handle);
  Deliver(r->socket, Framed("first") + Framed("second!"));
  // Both messages are drained in one event. completeBytes is 5 + 7 = 12, and the bodies lie back
  // to back without their headers.
  EXPECT_EQ(1, Send(handle, FD_READ));
  EXPECT_EQ(12, r->completeBytes);
  EXPECT_EQ("firstsecond!", HeldBytes(&r->receiveBuffer, 12));
  EXPECT_TRUE(Fake.sockets[r->socket].arrived.empty());
}

TEST_F(NetworkFakeTest, ZeroLengthMessageCompletesAndStopsTheCall) {
  const int handle = Accept();
  NetworkHandleRecord* r = Record(handle);
  // Framed("") is a 4-byte header alone, so 12 bytes arrive in all.
  Deliver(r->socket, Framed("") + Framed("next"));
  // The empty message completes with 0 bytes and ends the call. Framed("next"), 4 + 4 = 8 bytes,
  // is left unread on the socket.
  EXPECT_EQ(0, RecvSocket(handle));
  EXPECT_EQ(0, r->completeBytes);
  EXPECT_EQ(0, r->incomingLeft);
  EXPECT_EQ(8u, Fake.sockets[r->socket].arrived.size()) << "the next message waits for the next event";
  EXPECT_EQ(0, RecvSocket(handle));
  EXPECT_EQ(4, r->completeBytes);
}

TEST_F(NetworkFakeTest, HostileLengthsFlagTheHandleAndReserveNothing) {
  // Negative lengths and anything above NETWORK_MESSAGE_LENGTH_CAP, up to INT_MAX, must all be
  // rejected.
  const int lengths[] = {-1, INT_MIN, NETWORK_MESSAGE_LENGTH_CAP + 1, INT_MAX};
  for (int length : lengths) {
    SCOPED_TRACE(length);
    const int handle = Accept();
    NetworkHandleRecord* r = Record(handle);
    const UINT_PTR socket = r->socket;
    const int blocks = GetAllocCount();
    // The length is checked before anything is reserved, so the ring keeps capacity 0 and no block
    // is allocated.
    Deliver(socket, Header(length) + "tail");
    EXPECT_EQ(1, Send(handle, FD_READ));
    EXPECT_EQ(1, r->error);
    EXPECT_EQ(0, r->receiveBuffer.capacity);
    EXPECT_EQ(blocks, GetAllocCount());
    EXPECT_EQ(0, r->completeBytes);
    // Once the error flag is set, later receives are refused and the refusal is logged.
    EXPECT_EQ(-1, RecvSocket(handle));
    EXPECT_TRUE(log_.Has("このネットワークハンドルにはエラーが発生しています in RecvSocket"));
    // The error flag alone is enough for the next pump step to delete the handle and close its
    // socket.
    PumpNetworkWindowMessages(1);
    EXPECT_EQ(nullptr, Record(handle)) << "the next pump step ends the connection";
    EXPECT_TRUE(Fake.sockets[socket].closed);
  }
  EXPECT_TRUE(log_.Has("受信したメッセージの長さが不正です")) << log_.Text();
}

TEST_F(NetworkFakeTest, LengthAtTheCapIsTaken) {
  const int handle = Accept();
  NetworkHandleRecord* r = Record(handle);
  // A length exactly at the cap is accepted. Only 3 body bytes have arrived, so cap - 3 stay
  // outstanding.
  Deliver(r->socket, Header(NETWORK_MESSAGE_LENGTH_CAP) + "abc");
  EXPECT_EQ(0, RecvSocket(handle));
  EXPECT_EQ(0, r->error);
  EXPECT_EQ(NETWORK_MESSAGE_LENGTH_CAP - 3, r->incomingLeft);
  // The ring is sized for the whole announced message as soon as the header is read.
  EXPECT_GE(r->receiveBuffer.capacity, NETWORK_MESSAGE_LENGTH_CAP);
}

// Has the ring allocator's signature but always returns null, so any growth fails.
void* FailingAlloc(size_t, const char*, int) { return nullptr; }

TEST_F(NetworkFakeTest, ReadEventRefusedDuringAReceiveIsPostedAgain) {
  const int a = Accept();
  const int b = Accept();
  Deliver(Record(a)->socket, Framed("for a"));
  Deliver(Record(b)->socket, Framed("for b"));
  // B's event waits in the queue; A's receive dispatches it and refuses it.
  ASSERT_TRUE(PostMessageA(NetState.socketWindow, SocketEventMessage, Record(b)->socket, Event(FD_READ)));
  // While A's receive runs, B's queued FD_READ reaches the handler, which refuses it and posts it
  // again. After the call, only A holds its 5 bytes.
  EXPECT_EQ(0, RecvSocket(a));
  EXPECT_EQ(5, Record(a)->completeBytes);
  EXPECT_EQ(0, Record(b)->completeBytes);
  PumpNetworkWindowMessages(1);
  EXPECT_EQ(5, Record(b)->completeBytes) << "the refused event came again";
  // Once B's event has come round again and been handled, readDeferred is back to 0.
  EXPECT_EQ(0, Record(b)->readDeferred);
}

TEST_F(NetworkFakeTest, WriteEventRefusedDuringASendIsPostedAgain) {
  const int a = Accept();
  const int b = Accept();
  ASSERT_EQ(0, WriteRingBuffer(&Record(a)->sendBuffer, "aa", 2));
  ASSERT_EQ(0, WriteRingBuffer(&Record(b)->sendBuffer, "bbb", 3));
  ASSERT_TRUE(PostMessageA(NetState.socketWindow, SocketEventMessage, Record(b)->socket, Event(FD_WRITE)));
  // The same happens on the send side: B's queued FD_WRITE is refused during A's send, so nothing
  // goes out on B's socket until the next pump.
  EXPECT_EQ(0, SendSocket(a));
  EXPECT_EQ("", Fake.sockets[Record(b)->socket].sent);
  PumpNetworkWindowMessages(1);
  EXPECT_EQ(Framed("bbb"), Fake.sockets[Record(b)->socket].sent);
}

TEST_F(NetworkFakeTest, RingThatCannotGrowFlagsTheHandle) {
  const int handle = Accept();
  NetworkHandleRecord* r = Record(handle);
  Deliver(r->socket, Framed("data"));
  // The allocator fails only for this one receive. It is restored before the checks, so a failed
  // check cannot leave it in place.
  RingBufferAlloc = FailingAlloc;
  EXPECT_EQ(-1, RecvSocket(handle));
  RingBufferAlloc = MemAlloc;
  EXPECT_EQ(1, r->error);
  // The log line carries the 4-byte body size that could not be stored.
  EXPECT_TRUE(log_.Has("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ 4 byte)"))
      << log_.Text();
}

TEST_F(NetworkFakeTest, ReceiveErrorsAndPeerCloseEndTheCallQuietly) {
  const int handle = Accept();
  NetworkHandleRecord* r = Record(handle);
  Deliver(r->socket, Framed("abcdef"));
  // The 4 header bytes are taken and then the body transfer fails.
  Fake.sockets[r->socket].recvLimits = {4, -1};  // the data transfer fails
  // The failure ends the call with 0 and no error flag, leaving all 6 body bytes outstanding.
  EXPECT_EQ(0, RecvSocket(handle));
  EXPECT_EQ(6, r->incomingLeft);
  EXPECT_EQ(0, r->error);
  // The caps are used up, so the next call receives the whole body.
  EXPECT_EQ(0, RecvSocket(handle)) << "the next event resumes";
  EXPECT_EQ(6, r->completeBytes);
}

TEST_F(NetworkFakeTest, RefusalsOfReceiveAndSend) {
  const int handle = Accept();
  NetworkHandleRecord* r = Record(handle);
  // The listening handle is refused by both receive and send, each with its own log line.
  EXPECT_EQ(-1, RecvSocket(listening_)) << "the listening handle stands for no connection";
  EXPECT_TRUE(log_.Has("有効なネットワークハンドルではありません in RecvSocket"));
  EXPECT_EQ(-1, SendSocket(listening_));
  EXPECT_TRUE(log_.Has("有効なネットワークハンドルではありません in SendSocket"));
  r->error = 1;
  EXPECT_EQ(-1, SendSocket(handle));
  EXPECT_TRUE(log_.Has("このネットワークハンドルにはエラーが発生しています in SendSocket"));
  r->error = 0;

  const int calls = Fake.recvCalls + Fake.sendCalls;
  // A negative handle and a handle never issued are both refused.
  EXPECT_EQ(-1, RecvSocket(-1));
  EXPECT_EQ(-1, SendSocket(handle + 1));
  NetworkReceiveBusy = 1;
  NetworkSendBusy = 1;
  // While a busy flag is set, receive and send are refused, and the refusal leaves the flag as it
  // was.
  EXPECT_EQ(-1, RecvSocket(handle));
  EXPECT_EQ(-1, SendSocket(handle));
  EXPECT_EQ(1, NetworkReceiveBusy);
  NetworkReceiveBusy = 0;
  NetworkSendBusy = 0;
  r->datagram = 1;
  // Datagram handles are refused by the framed receive and send paths. None of these refusals
  // reaches the fake's recv or send.
  EXPECT_EQ(-1, RecvSocket(handle));
  EXPECT_EQ(-1, SendSocket(handle));
  EXPECT_EQ(calls, Fake.recvCalls + Fake.sendCalls);
  r->framing = 0;
  r->datagram = 0;
  Deliver(r->socket, Framed("x"));
  // With framing off, RecvSocket returns 0 without calling recv at all.
  EXPECT_EQ(0, RecvSocket(handle)) << "no framing: nothing received";
  EXPECT_EQ(calls, Fake.recvCalls + Fake.sendCalls);
}

// ---------------------------------------------------------------------------
// Send

TEST_F(NetworkFakeTest, SendMakesOneMessageOfTheQueuedBytes) {
  const int handle = Accept();
  NetworkHandleRecord* r = Record(handle);
  ASSERT_EQ(0, WriteRingBuffer(&r->sendBuffer, "0123456789", 10));
  // The 10 queued bytes go out as one framed message and the send ring is emptied.
  EXPECT_EQ(1, Send(handle, FD_WRITE));
  EXPECT_EQ(Framed("0123456789"), Fake.sockets[r->socket].sent);
  EXPECT_EQ(0, r->sendBuffer.dataSize);
  EXPECT_EQ(0, r->outgoingLeft);
  // With nothing queued, SendSocket returns 0 and sends nothing more.
  EXPECT_EQ(0, SendSocket(handle)) << "nothing queued";
  EXPECT_EQ(Framed("0123456789"), Fake.sockets[r->socket].sent);
}

TEST_F(NetworkFakeTest, TwoByteHeaderSendResumesBeforeAnyData) {
  const int handle = Accept();
  NetworkHandleRecord* r = Record(handle);
  // Only 2 of the 4 header bytes go out, so 2 remain in headerLeft and no data is sent yet.
  FakeSocketLimits(r->socket, {2});
  ASSERT_EQ(0, WriteRingBuffer(&r->sendBuffer, "0123456789", 10));
  EXPECT_EQ(0, SendSocket(handle));
  EXPECT_EQ(2, r->headerLeft);
  EXPECT_EQ(Header(10).substr(0, 2), Fake.sockets[r->socket].sent);

  // The data goes out in parts; bytes queued meanwhile wait for the next message.
  FakeSocketLimits(r->socket, {2, 3});
  EXPECT_EQ(0, SendSocket(handle));
  EXPECT_EQ(0, r->headerLeft);
  EXPECT_EQ(7, r->outgoingLeft);
  ASSERT_EQ(0, WriteRingBuffer(&r->sendBuffer, "abcde", 5));
  // The caps are used up, so this call finishes the first message. The 5 bytes queued meanwhile
  // then go out as a second framed message rather than joining the first.
  EXPECT_EQ(0, SendSocket(handle));
  EXPECT_EQ(Framed("0123456789") + Framed("abcde"), Fake.sockets[r->socket].sent);
  EXPECT_EQ(0, r->sendBuffer.dataSize);
}

TEST_F(NetworkFakeTest, SendWrappingTheRingWithAShortSecondPart) {
  const int handle = Accept();
  NetworkHandleRecord* r = Record(handle);
  PlaceRing(&r->sendBuffer, 100, 0);
  const int capacity = r->sendBuffer.capacity;
  // The 20 queued bytes start 8 before the end: 8 lie at the end and 12 at the start.
  PlaceRing(&r->sendBuffer, 0, capacity - 8);
  const std::string data = Pattern(20, 5);
  ASSERT_EQ(0, WriteRingBuffer(&r->sendBuffer, data.data(), 20));
  // Of the 12 bytes at the start, only 5 go out, so the read position is 5 and 12 - 5 = 7 bytes
  // remain both held and outstanding.
  FakeSocketLimits(r->socket, {4, 8, 5});  // header, first part whole, second short
  EXPECT_EQ(0, SendSocket(handle));
  EXPECT_EQ(5, r->sendBuffer.readPosition) << "just past the bytes sent from the start";
  EXPECT_EQ(7, r->sendBuffer.dataSize);
  EXPECT_EQ(7, r->outgoingLeft);
  EXPECT_EQ(0, SendSocket(handle));
  EXPECT_EQ(Framed(data), Fake.sockets[r->socket].sent);
}

TEST_F(NetworkFakeTest, SendErrorLeavesTheMessageToResume) {
  const int handle = Accept();
  NetworkHandleRecord* r = Record(handle);
  ASSERT_EQ(0, WriteRingBuffer(&r->sendBuffer, "xyz", 3));
  // The header send fails outright, so outgoingLeft stays 0 and the next call starts the message
  // again from its header.
  FakeSocketLimits(r->socket, {-1});
  EXPECT_EQ(0, SendSocket(handle));
  EXPECT_EQ(0, r->outgoingLeft) << "a refused header starts over";
  // Here the header goes out and the data send fails, leaving all 3 bytes outstanding for the next
  // call.
  FakeSocketLimits(r->socket, {4, -1});
  EXPECT_EQ(0, SendSocket(handle));
  EXPECT_EQ(3, r->outgoingLeft);
  EXPECT_EQ(0, SendSocket(handle));
  EXPECT_EQ(Framed("xyz"), Fake.sockets[r->socket].sent);
}

// ---------------------------------------------------------------------------
// Event table

TEST_F(NetworkFakeTest, ConnectAndCloseEvents) {
  const int handle = Accept();
  NetworkHandleRecord* r = Record(handle);
  r->connected = 0;
  r->connecting = 1;
  // FD_CONNECT with an error leaves the handle connecting and not connected.
  EXPECT_EQ(1, Send(handle, FD_CONNECT, WSAECONNREFUSED));
  EXPECT_EQ(0, r->connected);
  EXPECT_EQ(1, r->connecting);
  // Without an error, the connect completes and connected takes over from connecting.
  EXPECT_EQ(1, Send(handle, FD_CONNECT));
  EXPECT_EQ(1, r->connected);
  EXPECT_EQ(0, r->connecting);
  r->lossTaken = 1;
  // FD_CLOSE clears connected and also lossTaken, so the loss counts as not yet handed to the
  // program.
  EXPECT_EQ(1, Send(handle, FD_CLOSE, WSAECONNRESET));
  EXPECT_EQ(0, r->connected);
  EXPECT_EQ(0, r->lossTaken);
}

// ---------------------------------------------------------------------------
// Handing connections to the program

TEST_F(NetworkFakeTest, NewConnectionsAreHandedOverOnceOldestFirst) {
  const int first = Accept();
  const int second = Accept();
  // Handed over oldest first even though new records are put at the front of the list. Each
  // hand-over clears newlyAccepted, so no handle is given twice.
  EXPECT_EQ(first, GetNewAcceptNetWork());
  EXPECT_EQ(0, Record(first)->newlyAccepted);
  EXPECT_EQ(second, GetNewAcceptNetWork());
  EXPECT_EQ(-1, GetNewAcceptNetWork());
  EXPECT_EQ(-1, GetLostNetWork()) << "both still connected";
}

TEST_F(NetworkFakeTest, ClosedConnectionsAreFreedOnceTheirLossIsTaken) {
  const int kept = Accept();
  const int freed = Accept();
  const int stays = Accept();
  Record(stays)->autoDelete = 0;
  const int live = Accept();
  const int counted = HandleManagers[HANDLETYPE_NETWORK].count;
  // Each close is handled, but the handle stays in use until the program has taken its loss.
  for (int handle : {kept, freed, stays}) EXPECT_EQ(1, Send(handle, FD_CLOSE));
  EXPECT_EQ(1, Record(kept)->inUse);

  // The pump step alone frees nothing the program has not seen lost.
  PumpNetworkWindowMessages(1);
  EXPECT_EQ(counted, HandleManagers[HANDLETYPE_NETWORK].count);

  // Losses are handed over oldest first, and each sets lossTaken.
  EXPECT_EQ(kept, GetLostNetWork());
  EXPECT_EQ(1, Record(kept)->lossTaken);
  EXPECT_EQ(freed, GetLostNetWork());
  EXPECT_EQ(stays, GetLostNetWork());
  EXPECT_EQ(-1, GetLostNetWork()) << "each loss is handed over once";

  // kept and freed now match the deletion rule. stays has no auto-delete and live is still
  // connected, so the count drops by 2.
  PumpNetworkWindowMessages(1);
  EXPECT_EQ(nullptr, Record(kept));
  EXPECT_EQ(nullptr, Record(freed));
  EXPECT_NE(nullptr, Record(stays)) << "no auto-delete: the program deletes it";
  EXPECT_NE(nullptr, Record(live));
  EXPECT_EQ(counted - 2, HandleManagers[HANDLETYPE_NETWORK].count);
}

TEST_F(NetworkFakeTest, ConnectionsStillConnectingOrFailedAreNoLoss) {
  const int connecting = Accept();
  // A handle still connecting and one with its error flag set are not reported as lost, even after
  // a close event.
  Record(connecting)->connected = 0;
  Record(connecting)->connecting = 1;
  const int failed = Accept();
  Record(failed)->error = 1;
  EXPECT_EQ(1, Send(failed, FD_CLOSE));
  EXPECT_EQ(-1, GetLostNetWork());
  ShutdownNetwork();
  // After shut-down, both getters return -1.
  EXPECT_EQ(-1, GetLostNetWork()) << "stopped";
  EXPECT_EQ(-1, GetNewAcceptNetWork());
}

TEST_F(NetworkFakeTest, OtherCodesAndDatagramHandles) {
  const int handle = Accept();
  NetworkHandleRecord* r = Record(handle);
  Deliver(r->socket, Framed("abc"));
  ASSERT_EQ(0, WriteRingBuffer(&r->sendBuffer, "q", 1));
  const NetworkHandleRecord before = *r;
  // An event code this table does not handle still returns 1 and leaves the record byte-for-byte
  // unchanged.
  EXPECT_EQ(1, Send(handle, 64));
  EXPECT_EQ(0, memcmp(&before, r, sizeof(before)));

  r->datagram = 1;
  const int calls = Fake.recvCalls + Fake.sendCalls;
  // On a datagram handle, read and write events only set readable and writable; recv and send are
  // never called.
  EXPECT_EQ(1, Send(handle, FD_READ));
  EXPECT_EQ(1, Send(handle, FD_WRITE));
  EXPECT_EQ(1, r->readable);
  EXPECT_EQ(1, r->writable);
  EXPECT_EQ(calls, Fake.recvCalls + Fake.sendCalls);
  const int count = HandleManagers[HANDLETYPE_NETWORK].count;
  // FD_ACCEPT on a datagram handle is answered with 1 but creates no handle.
  EXPECT_EQ(1, Send(handle, FD_ACCEPT)) << "a datagram handle accepts nothing";
  EXPECT_EQ(count, HandleManagers[HANDLETYPE_NETWORK].count);
}

TEST_F(NetworkFakeTest, EventForAnUnknownSocket) {
  // A socket owned by no handle gets 0 and a logged communication error.
  EXPECT_EQ(0, HandleSocketEventMessage(nullptr, SocketEventMessage, 9999, Event(FD_READ)));
  EXPECT_TRUE(log_.Has("通信エラー No.1")) << log_.Text();
}

TEST_F(NetworkFakeTest, EventWaitingAfterShutdownFindsNoHandle) {
  const int handle = Accept();
  const UINT_PTR socket = Record(handle)->socket;
  ShutdownNetwork();
  const int calls = Fake.recvCalls;
  // After shut-down, the former socket belongs to no handle, so both events are turned away
  // without a recv call.
  EXPECT_EQ(0, HandleSocketEventMessage(nullptr, SocketEventMessage, socket, Event(FD_READ)));
  EXPECT_EQ(0, HandleSocketEventMessage(nullptr, SocketEventMessage, socket, Event(FD_ACCEPT)));
  EXPECT_EQ(calls, Fake.recvCalls);
  EXPECT_TRUE(log_.Has("通信エラー No.1"));
}

// ---------------------------------------------------------------------------
// Start, listen, connect

TEST_F(NetworkFakeTest, ListenAndConnectRefusals) {
  // Only one listening handle may exist, and the fixture already made it.
  EXPECT_EQ(-1, ListenNetwork(5001, nullptr)) << "one listening handle";
  EXPECT_EQ(-1, ConnectNetwork("127.0.0.1", 0));
  EXPECT_EQ(-1, ConnectNetwork(nullptr, 80));
  // A port of 0 or 70000, beyond the 16-bit range, is refused, as is a null address.
  EXPECT_EQ(-1, ConnectNetwork("127.0.0.1", 70000));
  const int handle = ConnectNetwork("127.0.0.1", 5000);
  ASSERT_GE(handle, 0);
  NetworkHandleRecord* r = Record(handle);
  EXPECT_EQ(1, r->connecting);
  EXPECT_EQ(0, r->connected);
  // A connecting socket also registers FD_CONNECT, which accepted sockets do not.
  EXPECT_EQ(FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE, Fake.sockets[r->socket].selectedEvents);
  Fake.selectFails = 1;
  const UINT_PTR next = Fake.nextSocket;
  // When event registration fails, the new socket is closed and connect returns -1.
  EXPECT_EQ(-1, ConnectNetwork("127.0.0.1", 5000));
  EXPECT_TRUE(Fake.sockets[next].closed);
}

}  // namespace
