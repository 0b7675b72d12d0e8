// The serial line of a COM port: bytes on the wire at the line's pace, the port's receive buffer,
// reads with the platform's time-out rules and writes that complete when their last byte left.
#include <sys/prctl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/base/Clock.h"
#include "platform/serial/Serial.h"

namespace platform::serial {
namespace {

// Means "no deadline". As the largest value it drops out of each std::min in NextWakeLocked, so
// requests without a time-out need no special case there.
constexpr uint64_t kNever = UINT64_MAX;
constexpr uint32_t kMaxDword = 0xFFFFFFFFu;
constexpr size_t SERIAL_FIFO_BYTES = 64;  // what the port takes in one go with no read pending

uint64_t MsToUs(uint64_t ms) { return ms * 1000; }

}  // namespace

// Adds one start bit, the data bits, a parity bit if set, and two stop bits or one (m_stopBits 0
// means one), then rounds the time up. 115200 baud with 8 data bits, no parity and one stop bit is
// 10 bits, 86.8 us, so 87.
uint64_t CLineSettings::ByteTimeUs() const {
  const uint32_t baud = m_baud ? m_baud : 1;
  const uint64_t bits = 1 + m_dataBits + (m_parity ? 1 : 0) + (m_stopBits ? 2 : 1);
  return (bits * 1000000 + baud - 1) / baud;
}

// Accepts COM1 to COM256 with capital letters and returns null for other names; COM3x fails
// because *end is not the terminator.
std::shared_ptr<CComPort> CComPort::Create(const std::string& name) {
  if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return nullptr;
  char* end = nullptr;
  const unsigned long number = std::strtoul(name.c_str() + 3, &end, 10);
  if (*end || number < 1 || number > 256) return nullptr;
  std::shared_ptr<CComPort> port(new CComPort(name, static_cast<unsigned>(number)));
  // The thread gets a raw pointer: a shared_ptr would keep the port alive for good, and the
  // destructor that stops the thread would not run.
  port->m_thread = std::thread([raw = port.get()] { raw->Run(); });
  return port;
}

CComPort::CComPort(std::string name, unsigned number) : m_name(std::move(name)), m_number(number) {}

CComPort::~CComPort() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Set under the lock, so Run cannot test the flag, miss the notify and then sleep through the
    // join below.
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

// ---------------------------------------------------------------------------------------------
// Device end

void CComPort::Connect(std::shared_ptr<CSerialDevice> device, const CLineSettings& deviceSettings) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_device = std::move(device);
  m_deviceSettings = deviceSettings;
  m_deviceFollowsHost = false;
}

void CComPort::ConnectFollowingHost(std::shared_ptr<CSerialDevice> device) {
  CLineSettings settings;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_device = device;
    m_deviceFollowsHost = true;
    settings = m_settings;
  }
  // Called with the lock released, since a device that answers from here with DeviceSend takes the
  // same non-recursive mutex.
  if (device) device->OnHostSettings(settings);
}

void CComPort::Disconnect() {
  std::shared_ptr<CSerialDevice> device;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Moved to a local declared outside the locked block, so that if this was the last reference
    // the device is destroyed after the lock is released.
    device = std::move(m_device);
    m_toHost.clear();
    for (auto& b : m_toDevice) b.byte = 0;  // still clocked out, received by nobody
  }
  m_wake.notify_all();
}

bool CComPort::IsConnected() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_device != nullptr;
}

CLineSettings CComPort::DeviceSettings() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return DeviceLineLocked();
}

void CComPort::DeviceSend(const std::vector<uint8_t>& bytes, uint32_t delayMs) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_device || bytes.empty()) return;
    const uint64_t byteUs = DeviceLineLocked().ByteTimeUs();
    // Starts after the delay or when the previous send has left the line, whichever is later. At
    // 87 us a byte, three bytes sent at 0 on an idle line arrive at 87, 174 and 261.
    uint64_t at = std::max(CClock::NowUs() + MsToUs(delayMs), m_toHostFreeUs);
    for (uint8_t b : bytes) {
      at += byteUs;
      m_toHost.push_back({at, b, 0});
    }
    m_toHostFreeUs = at;
    // Later sends queue behind; a delayed one may be overtaken by nothing (the line is serial).
    std::stable_sort(m_toHost.begin(), m_toHost.end(),
                     [](const CTimedByte& a, const CTimedByte& b) { return a.atUs < b.atUs; });
  }
  m_wake.notify_all();
}

size_t CComPort::DeviceBacklog() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_toHost.size();
}

// The scheduled arrival time of the last byte, not the moment the thread handled it. Bytes that
// are dropped because the port is closed or full count too.
uint64_t CComPort::LastArrivalUs() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lastArrivalUs;
}

// A device that follows the host agrees by definition. Stop bits are not compared, so a difference
// in them alone leaves bytes intact.
bool CComPort::EndsDisagreeLocked() const {
  if (m_deviceFollowsHost) return false;
  return m_settings.m_baud != m_deviceSettings.m_baud || m_settings.m_hardwareFlow != m_deviceSettings.m_hardwareFlow ||
         m_settings.m_dataBits != m_deviceSettings.m_dataBits || m_settings.m_parity != m_deviceSettings.m_parity;
}

// A byte sampled at the wrong rate or framing: deterministic garbage that keeps no header bit.
uint8_t CComPort::DamageLocked(uint8_t b) const {
  if (!EndsDisagreeLocked()) return b;
  // Bit 7 comes out inverted and bit 6 is forced on: 0x80 becomes 0x35 and then 0x75, 0x00 becomes
  // 0xF5.
  return static_cast<uint8_t>((b ^ 0xB5) | 0x40);
}

// ---------------------------------------------------------------------------------------------
// Host end

bool CComPort::Open() {
  std::lock_guard<std::mutex> guard(m_lock);
  // One opener at a time; a second Open fails until Close.
  if (m_open) return false;
  m_open = true;
  m_receive.clear();
  return true;
}

void CComPort::Close() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_open = false;
  }
  // Outside the block above because Purge takes the lock itself. With m_open already false, no new
  // byte enters the receive buffer after it is cleared.
  Purge(true, true, true, true);
}

bool CComPort::IsOpen() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_open;
}

void CComPort::SetSettings(const CLineSettings& settings) {
  std::shared_ptr<CSerialDevice> follower;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_settings = settings;
    if (m_deviceFollowsHost) follower = m_device;
  }
  if (follower) follower->OnHostSettings(settings);
}

CLineSettings CComPort::Settings() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_settings;
}

// Total deadlines are worked out when a request is queued, so pending ones keep theirs. The
// interval time-out is read afresh whenever reads are served and so applies to pending reads as
// well.
void CComPort::SetTimeouts(const CCommTimeouts& timeouts) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_timeouts = timeouts;
}

CCommTimeouts CComPort::Timeouts() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_timeouts;
}

void CComPort::SetDtr(bool on) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_dtr = on;
}
void CComPort::SetRts(bool on) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_rts = on;
}
bool CComPort::Dtr() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_dtr;
}
bool CComPort::Rts() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_rts;
}

size_t CComPort::BytesWaiting() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_receive.size();
}

size_t CComPort::PendingReads() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_reads.size();
}

// The next count reads complete at once with this status and no data. Reads already pending and
// the receive buffer are untouched; a new call replaces the old count.
void CComPort::FailNextReads(size_t count, int32_t status) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_failReads = count;
  m_failStatus = status;
}

// Queues the read and tries to serve it on the caller's thread, so done may run before Read
// returns and before the caller has the id.
uint64_t CComPort::Read(size_t length, ReadDone done) {
  std::vector<std::function<void()>> calls;
  uint64_t id;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    id = m_nextId++;
    if (m_failReads > 0) {
      --m_failReads;
      const int32_t status = m_failStatus;
      calls.push_back([done = std::move(done), status] { done(status, {}); });
    } else {
      const uint64_t now = CClock::NowUs();
      const CCommTimeouts& t = m_timeouts;
      CRead read{id, length, std::move(done), {}, kNever};
      const bool total = t.ReadTotalTimeoutConstant != 0 || t.ReadTotalTimeoutMultiplier != 0;
      // Tested first, because the general formula below would take the multiplier literally as
      // about 49 days per byte. With a constant of 500 the read waits up to 500 ms for a first
      // byte.
      if (t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == kMaxDword &&
          t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != kMaxDword) {
        read.totalDeadlineUs = now + MsToUs(t.ReadTotalTimeoutConstant);  // any byte completes it
      } else if (t.ReadIntervalTimeout == kMaxDword && !total) {
        read.totalDeadlineUs = now;  // what is there, at once
      } else if (total) {
        // Widened to 64 bits before multiplying so large values do not wrap. Multiplier 10,
        // constant 100 and length 20 give 300 ms.
        const uint64_t ms = static_cast<uint64_t>(t.ReadTotalTimeoutMultiplier) * length + t.ReadTotalTimeoutConstant;
        read.totalDeadlineUs = now + MsToUs(ms);
      }
      m_reads.push_back(std::move(read));
      // Uses the same now as the deadline, so a read that wants only what is there completes in
      // this very pass, even with no bytes.
      ServeReadsLocked(now, &calls);
    }
  }
  for (auto& c : calls) c();
  // The thread may be sleeping towards a later time and must take the new deadline into account.
  m_wake.notify_all();
  return id;
}

// Gives each byte its departure time behind earlier writes and returns without waiting. The port's
// thread runs done later, though that can be before the caller has stored the id.
uint64_t CComPort::Write(const std::vector<uint8_t>& bytes, WriteDone done) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    id = m_nextId++;
    const uint64_t now = CClock::NowUs();
    const uint64_t byteUs = m_settings.ByteTimeUs();
    uint64_t at = std::max(now, m_toDeviceFreeUs);
    for (uint8_t b : bytes) {
      at += byteUs;
      m_toDevice.push_back({at, b, id});
    }
    m_toDeviceFreeUs = at;
    const CCommTimeouts& t = m_timeouts;
    // Counted from the call, so time spent queued behind earlier writes uses up the time-out.
    uint64_t deadline = kNever;
    if (t.WriteTotalTimeoutConstant || t.WriteTotalTimeoutMultiplier)
      deadline = now + MsToUs(static_cast<uint64_t>(t.WriteTotalTimeoutMultiplier) * bytes.size() +
                              t.WriteTotalTimeoutConstant);
    m_writes[id] = CWrite{id, bytes.size(), std::move(done), deadline, at};
  }
  m_wake.notify_all();
  return id;
}

// Whoever takes the request out of its container under the lock owns its completion, so done runs
// once. False means that the request was already finished or unknown; a cancelled read hands over
// the bytes it had gathered.
bool CComPort::Cancel(uint64_t id) {
  std::function<void()> call;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_reads.begin(); it != m_reads.end(); ++it) {
      if (it->id != id) continue;
      call = [done = std::move(it->done), data = std::move(it->data)] { done(kStatusCancelled, data); };
      m_reads.erase(it);
      break;
    }
    if (!call) {
      auto it = m_writes.find(id);
      if (it != m_writes.end()) {
        call = [done = std::move(it->second.done)] { done(kStatusCancelled, 0); };
        m_writes.erase(it);
        // Bytes not yet on the wire are not sent.
        const uint64_t now = CClock::NowUs();
        std::erase_if(m_toDevice, [&](const CTimedByte& b) { return b.writeId == id && b.atUs > now; });
      }
    }
  }
  if (!call) return false;
  call();
  return true;
}

// Collects the callbacks under the lock and runs them after it. Aborting writes also drops their
// queued bytes; clearTransmit alone drops bytes but leaves the write requests to complete at their
// planned time.
void CComPort::Purge(bool abortReads, bool abortWrites, bool clearReceive, bool clearTransmit) {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (abortReads) {
      for (auto& r : m_reads)
        calls.push_back([done = std::move(r.done), data = std::move(r.data)] { done(kStatusCancelled, data); });
      m_reads.clear();
    }
    if (abortWrites) {
      for (auto& [id, w] : m_writes) calls.push_back([done = std::move(w.done)] { done(kStatusCancelled, 0); });
      m_writes.clear();
    }
    if (clearReceive) m_receive.clear();
    if (clearTransmit || abortWrites) {
      m_toDevice.clear();
      // The dropped bytes no longer occupy the line, so the next write starts at once.
      m_toDeviceFreeUs = CClock::NowUs();
    }
  }
  for (auto& c : calls) c();
}

// ---------------------------------------------------------------------------------------------
// The port's thread

void CComPort::ServeReadsLocked(uint64_t nowUs, std::vector<std::function<void()>>* calls) {
  // Strictly first come, first served: only the front read takes bytes, and while it is incomplete
  // the ones behind it wait. The caller holds the lock and runs the collected calls after
  // releasing it.
  while (!m_reads.empty()) {
    CRead& r = m_reads.front();
    const CCommTimeouts& t = m_timeouts;
    while (!m_receive.empty() && r.data.size() < r.length) {
      r.data.push_back(m_receive.front());
      m_receive.pop_front();
      r.started = true;
      r.lastByteUs = nowUs;
    }
    bool complete = r.data.size() >= r.length;
    // "Return at once with what arrived" forms complete on the first byte, as the receive FIFO
    // hands it over: at the end of a burst, not while the next byte is already on the line.
    if (!complete && t.ReadIntervalTimeout == kMaxDword && !r.data.empty()) {
      // At 87 us a byte, a next byte due in 60 us keeps the read open, while one due in 200 us
      // lets it complete with what it has.
      const bool burstGoesOn = !m_toHost.empty() && m_toHost.front().atUs <= nowUs + DeviceLineLocked().ByteTimeUs();
      complete = !burstGoesOn;
    }
    if (!complete && r.totalDeadlineUs != kNever && nowUs >= r.totalDeadlineUs) complete = true;
    // The interval runs only from a first byte, so a read that has received nothing is not ended
    // by it.
    if (!complete && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kMaxDword && r.started &&
        nowUs >= r.lastByteUs + MsToUs(t.ReadIntervalTimeout))
      complete = true;
    if (!complete) return;
    // Only a short read ended by its total deadline reports a time-out. One ended by the interval,
    // or by a "return at once" form, succeeds even when short or empty.
    const int32_t status = r.data.size() < r.length && r.totalDeadlineUs != kNever && nowUs >= r.totalDeadlineUs &&
                                   t.ReadIntervalTimeout != kMaxDword
                               ? kStatusTimeout
                               : kStatusSuccess;
    calls->push_back([done = std::move(r.done), data = std::move(r.data), status] { done(status, data); });
    m_reads.pop_front();
  }
}

// Finds the earliest time at which StepLocked will have work, or kNever when only a notify can
// bring some.
uint64_t CComPort::NextWakeLocked() const {
  uint64_t next = kNever;
  if (!m_toHost.empty()) {
    // Bytes of one burst are handed over together at its end (or when a read would be full):
    // the port's thread wakes per burst, not per byte.
    size_t room = SERIAL_FIFO_BYTES;
    if (!m_reads.empty()) room = std::max<size_t>(1, m_reads.front().length - m_reads.front().data.size());
    // One and a half byte times: at 87 us bytes up to 130 us apart belong to one burst, and a
    // longer pause ends it. With no read pending a 100-byte burst wakes the thread at its 64th
    // byte.
    const uint64_t gap = DeviceLineLocked().ByteTimeUs() + DeviceLineLocked().ByteTimeUs() / 2;
    auto it = m_toHost.begin();
    uint64_t at = it->atUs;
    for (size_t n = 1; n < room && std::next(it) != m_toHost.end() && std::next(it)->atUs <= at + gap; ++n) {
      ++it;
      at = it->atUs;
    }
    next = std::min(next, at);
  }
  if (!m_toDevice.empty()) next = std::min(next, m_toDevice.front().atUs);
  for (const auto& [id, w] : m_writes) next = std::min(next, std::min(w.lastByteUs, w.deadlineUs));
  if (!m_reads.empty()) {
    const CRead& r = m_reads.front();
    next = std::min(next, r.totalDeadlineUs);
    const uint32_t interval = m_timeouts.ReadIntervalTimeout;
    if (r.started && interval != 0 && interval != kMaxDword) next = std::min(next, r.lastByteUs + MsToUs(interval));
  }
  return next;
}

// Moves due bytes first, then settles writes, then serves reads, so that reads see what arrived in
// this same step. Callbacks and device bytes are only collected, for Run to deliver without the
// lock.
void CComPort::StepLocked(uint64_t nowUs, std::vector<std::function<void()>>* calls, std::vector<uint8_t>* toDevice,
                          std::shared_ptr<CSerialDevice>* device) {
  while (!m_toHost.empty() && m_toHost.front().atUs <= nowUs) {
    const CTimedByte b = m_toHost.front();
    m_toHost.pop_front();
    m_lastArrivalUs = b.atUs;
    // Bytes are lost when the port is closed or 4096 are waiting. Damage is decided by the
    // settings in force now, not when the byte was sent.
    if (m_open && m_receive.size() < 4096) m_receive.push_back(DamageLocked(b.byte));
  }
  while (!m_toDevice.empty() && m_toDevice.front().atUs <= nowUs) {
    if (m_device) toDevice->push_back(DamageLocked(m_toDevice.front().byte));
    m_toDevice.pop_front();
  }
  *device = m_device;
  for (auto it = m_writes.begin(); it != m_writes.end();) {
    CWrite& w = it->second;
    // Checked before the deadline, so a write whose last byte and deadline have both passed counts
    // as a success.
    if (w.lastByteUs <= nowUs) {
      calls->push_back([done = std::move(w.done), n = w.length] { done(kStatusSuccess, n); });
      it = m_writes.erase(it);
    } else if (w.deadlineUs <= nowUs) {
      // What left before the deadline was written.
      const uint64_t byteUs = m_settings.ByteTimeUs();
      // When the write's first byte began. For 10 bytes of 1042 us ending at 10420 this is 0, and
      // at 5300 five whole bytes have left; a write still waiting its turn reports 0.
      const uint64_t first = w.lastByteUs - byteUs * w.length;
      const size_t sent = nowUs > first ? std::min<size_t>(w.length, (nowUs - first) / byteUs) : 0;
      const uint64_t id = w.id;
      std::erase_if(m_toDevice, [&](const CTimedByte& b) { return b.writeId == id; });
      calls->push_back([done = std::move(w.done), sent] { done(kStatusTimeout, sent); });
      it = m_writes.erase(it);
    } else {
      ++it;
    }
  }
  ServeReadsLocked(nowUs, calls);
}

void CComPort::Run() {
  // The line hands bytes over at their time on the clock: a timed wait here may not be late by
  // the host's default timer slack (50 us, half a byte time at 115200 baud).
  prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
  std::unique_lock<std::mutex> lock(m_lock);
  while (!m_stop) {
    std::vector<std::function<void()>> calls;
    std::vector<uint8_t> toDevice;
    std::shared_ptr<CSerialDevice> device;
    StepLocked(CClock::NowUs(), &calls, &toDevice, &device);
    // After a delivery the loop steps again instead of waiting, because time has passed and the
    // callbacks may have queued new requests while the lock was free.
    if (!calls.empty() || !toDevice.empty()) {
      lock.unlock();
      if (device && !toDevice.empty()) device->OnReceive(toDevice.data(), toDevice.size());
      for (auto& c : calls) c();
      calls.clear();
      // Released before relocking: dropping the last reference may run a device destructor, which
      // should not run under the port's lock.
      device.reset();
      lock.lock();
      continue;
    }
    // A sleeping thread must not keep a disconnected device alive. m_device still holds it here,
    // so this does not destroy it under the lock.
    device.reset();
    const uint64_t next = NextWakeLocked();
    if (next == kNever) {
      m_wake.wait(lock);
    } else {
      const uint64_t now = CClock::NowUs();
      if (next > now) m_wake.wait_until(lock, CClock::RealWakeUs(next - now));
    }
  }
}

}  // namespace platform::serial
