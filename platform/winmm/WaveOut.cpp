// waveOut* on the machine: each open device has a thread that plays its queue in order on the
// machine's clock and makes the callbacks.
#include "platform/winmm/WaveOut.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/AtomicFile.h"
#include "platform/base/Clock.h"
#include "platform/base/StateFolder.h"

namespace platform::winmm {
namespace {

// Plays waveOut buffers by time alone: each lasts as long as its bytes would at the format's rate,
// then its samples go to an in-memory record and a WAV file. waveOutOpen puts a CDevice into the
// shared CSink and starts its thread; waveOutWrite queues prepared headers, and Run takes them in
// turn, marks them done and makes the callbacks. A header must have left the queue before it is
// unprepared, and the queue must be empty before a close. The sink's lock may be taken under a
// device's lock, never the reverse, and callbacks run with neither held.
constexpr uint64_t kMaxSilenceMs = 1000;
// How long a reset or a close waits for the device thread (real time); the thread never blocks
// on anything but the clock, so this only guards against a callback that hangs.
constexpr auto kThreadWait = std::chrono::seconds(10);
// What the sink keeps: the latest played buffers (by count and by bytes), and a WAV file of at
// most this much sound before it starts again.
constexpr size_t kDefaultRecordBuffers = 1024;
constexpr size_t kDefaultRecordBytes = size_t(4) << 20;
constexpr size_t kDefaultFileDataBytes = size_t(64) << 20;
// 12 bytes of RIFF and WAVE tags with the RIFF size, 24 of format chunk and 8 of data chunk head,
// as WaveHeader writes them.
constexpr size_t kWaveHeaderBytes = 44;

// Faults to inject. The counts are shared by all devices and go down by one for each call they
// affect; zero means no fault.
struct CKnobs {
  bool noDevice = false;
  size_t failWrites = 0;
  MMRESULT failWriteResult = MMSYSERR_NOMEM;
  size_t loseCallbacks = 0;
  UINT loseMessage = 0;
  size_t failCloses = 0;
  MMRESULT failCloseResult = MMSYSERR_ERROR;
};

class CDevice;

// State shared by all devices of the process; its fields are read and changed under the lock.
// playedBytes must stay equal to the summed data sizes in played, because trimming relies on it.
struct CSink {
  std::mutex lock;
  CKnobs knobs;
  std::map<uintptr_t, std::shared_ptr<CDevice>> devices;
  uintptr_t nextHandle = 0x7A0000;
  std::deque<CPlayedBuffer> played;
  size_t playedBytes = 0;
  size_t recordBuffers = kDefaultRecordBuffers;
  size_t recordBytes = kDefaultRecordBytes;
  size_t leftPrepared = 0;
  // The WAV file: where this process writes it, the format of its first buffer, how much sound
  // it holds, and the machine time its sound ends at.
  bool haveFile = false;
  std::filesystem::path filePath;
  WAVEFORMATEX fileFormat{};
  size_t fileDataBytes = 0;
  size_t fileLimit = kDefaultFileDataBytes;
  uint64_t fileEndMs = 0;
  bool fileFailureReported = false;
};
CSink& Sink() {
  // Allocated once and never destroyed, so a device thread still running while the process exits
  // does not meet a destroyed lock.
  static auto* sink = new CSink;
  return *sink;
}

// A header's flags are read by the program while the device's thread changes them (programs poll
// WHDR_DONE): every change here is atomic.
DWORD Flags(LPWAVEHDR h) { return std::atomic_ref<DWORD>(h->dwFlags).load(); }
// Clears first and then sets, in one atomic exchange, so a polling program cannot see WHDR_DONE
// and WHDR_INQUEUE change separately. A failed exchange reloads old, and the loop works out the
// new value again.
void SetFlags(LPWAVEHDR h, DWORD set, DWORD clear) {
  std::atomic_ref<DWORD> flags(h->dwFlags);
  DWORD old = flags.load();
  while (!flags.compare_exchange_weak(old, (old & ~clear) | set)) {
  }
}

// Accepts only formats whose derived fields agree: 44100 Hz, 16-bit stereo needs a block of 4
// bytes and 176400 bytes a second. An accepted format has nonzero block and byte rates, which the
// later divisions rely on.
bool ValidPcm(const WAVEFORMATEX& f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f.nChannels < 1 || f.nChannels > 2) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
  if (f.nSamplesPerSec < 1000 || f.nSamplesPerSec > 192000) return false;
  if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
  return f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  return a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec && a.wBitsPerSample == b.wBitsPerSample;
}

// Writes the lowest byte first whatever the host's byte order: 1036, or 0x40C, in 4 bytes becomes
// 0C 04 00 00.
void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string WaveHeader(const WAVEFORMATEX& f, size_t dataBytes) {
  std::string header = "RIFF";
  // The RIFF size leaves out its own 8 leading bytes, so it is 44 - 8 = 36 plus the sound. With
  // 1000 bytes of sound this field holds 1036 and the data size 1000.
  PutLe(header, static_cast<uint32_t>(36 + dataBytes), 4);
  header += "WAVEfmt ";
  PutLe(header, 16, 4);
  PutLe(header, WAVE_FORMAT_PCM, 2);
  PutLe(header, f.nChannels, 2);
  PutLe(header, f.nSamplesPerSec, 4);
  PutLe(header, f.nAvgBytesPerSec, 4);
  PutLe(header, f.nBlockAlign, 2);
  PutLe(header, f.wBitsPerSample, 2);
  header += "data";
  PutLe(header, static_cast<uint32_t>(dataBytes), 4);
  return header;
}

// Carries on after short writes and interrupted calls. The explicit offset lets AppendToWaveFile
// write the sound and then go back to the header without seeking.
bool WriteAllAt(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Adds `bytes` behind the `dataBytes` of sound the file holds, then makes its header's two sizes
// say so: a reader sees the old sound or the new, each with a header that fits.
bool AppendToWaveFile(const std::filesystem::path& path, size_t dataBytes, const std::string& bytes, std::string* error) {
  if (const int injected = InjectedWriteFailure(path)) {
    *error = "cannot write " + path.string() + ": " + std::strerror(injected);
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  const size_t total = dataBytes + bytes.size();
  std::string riffSize, dataSize;
  PutLe(riffSize, static_cast<uint32_t>(36 + total), 4);
  PutLe(dataSize, static_cast<uint32_t>(total), 4);
  // The samples go in before the sizes that announce them. The truncation drops anything beyond
  // the new end, such as the rest of an earlier failed append. Offsets 4 and 40 are the RIFF and
  // data sizes in the 44-byte header.
  const bool ok = WriteAllAt(fd, bytes.data(), bytes.size(), static_cast<off_t>(kWaveHeaderBytes + dataBytes)) &&
                  ::ftruncate(fd, static_cast<off_t>(kWaveHeaderBytes + total)) == 0 &&
                  WriteAllAt(fd, riffSize.data(), 4, 4) && WriteAllAt(fd, dataSize.data(), 4, 40);
  if (!ok) *error = "cannot write " + path.string() + ": " + std::strerror(errno);
  ::close(fd);
  return ok;
}

// Adds a played buffer to the WAV file (under the sink lock): the silence since the sound before
// it (at most a second), then its samples. The file holds one format, the first buffer's; a
// process's first buffer, and the first that would take it past its limit, start it again.
void WriteToWaveFileLocked(CSink& s, const CPlayedBuffer& buffer) {
  const std::filesystem::path path = WaveFilePath();
  const WAVEFORMATEX& f = buffer.m_format;
  const std::string samples(reinterpret_cast<const char*>(buffer.m_data.data()), buffer.m_data.size());
  // The path is worked out anew for each buffer, so a changed state folder also starts a new file.
  bool fresh = !s.haveFile || path != s.filePath;
  std::string bytes;
  if (!fresh) {
    // A buffer of another format is left out of the file, but RecordLocked still keeps it in
    // memory.
    if (!SameFormat(s.fileFormat, f)) return;
    const uint64_t gap = buffer.m_startMs > s.fileEndMs ? std::min(buffer.m_startMs - s.fileEndMs, kMaxSilenceMs) : 0;
    // Rounded down to whole blocks, or the samples behind the silence would be misaligned. A 250
    // ms gap at 44100 bytes a second gives 11025 bytes, cut to 11024 for 2-byte blocks.
    const uint64_t silenceBytes = gap * f.nAvgBytesPerSec / 1000 / f.nBlockAlign * f.nBlockAlign;
    // 8-bit PCM is unsigned with its midpoint at 0x80; 16-bit PCM is signed, so its silence is
    // zero.
    bytes.assign(silenceBytes, f.wBitsPerSample == 8 ? '\x80' : '\0');
    bytes += samples;
    if (s.fileDataBytes + bytes.size() > s.fileLimit) fresh = true;
  }
  if (fresh) {
    // A restarted file begins with this buffer's samples, without the silence worked out above. A
    // buffer larger than the limit is cut to the whole blocks that fit.
    bytes = samples;
    if (bytes.size() > s.fileLimit) bytes.resize(s.fileLimit / f.nBlockAlign * f.nBlockAlign);
  }
  // Uses the bytes that were played, so a buffer cut by a reset ends early: 22050 bytes at 44100 a
  // second from 5000 ms end at 5500.
  s.fileEndMs = buffer.m_startMs + uint64_t(buffer.m_data.size()) * 1000 / f.nAvgBytesPerSec;
  std::string error;
  bool ok;
  if (fresh) {
    ok = WriteFileAtomically(path, WaveHeader(f, bytes.size()) + bytes, &error);
    // After a failed start haveFile stays false, so the next buffer tries a whole new file instead
    // of an append.
    s.haveFile = ok;
    s.filePath = path;
    s.fileFormat = f;
    s.fileDataBytes = ok ? bytes.size() : 0;
  } else {
    ok = AppendToWaveFile(path, s.fileDataBytes, bytes, &error);
    // After a failed append the count stays as it was, and the next append writes over the same
    // place.
    if (ok) s.fileDataBytes += bytes.size();
  }
  if (ok) {
    s.fileFailureReported = false;
  } else if (!s.fileFailureReported) {
    // Reports the first failure of a run only; a successful write arms the message again.
    s.fileFailureReported = true;
    std::fprintf(stderr, "waveOut: cannot write the played sound: %s\n", error.c_str());
  }
}

// Adds a played buffer to the record and to the WAV file (under the sink lock). The record keeps
// the latest buffers only.
void RecordLocked(CSink& s, CPlayedBuffer buffer) {
  WriteToWaveFileLocked(s, buffer);
  s.playedBytes += buffer.m_data.size();
  s.played.push_back(std::move(buffer));
  // The newest buffer is kept even if it alone exceeds the byte limit. With a limit of 100 bytes,
  // buffers of 60 and 70 make 130, so the 60 goes and 70 remain.
  while (s.played.size() > 1 && (s.played.size() > s.recordBuffers || s.playedBytes > s.recordBytes)) {
    s.playedBytes -= s.played.front().m_data.size();
    s.played.pop_front();
  }
}

// One open device. m_lock guards the queue, the prepared list and the playing, closing and reset
// state, and m_changed announces changes to them. The handle, format and callback data are fixed
// at construction.
class CDevice : public std::enable_shared_from_this<CDevice> {
 public:
  CDevice(HWAVEOUT handle, const WAVEFORMATEX& format, DWORD_PTR callback, DWORD_PTR instance, DWORD kind)
      : m_handle(handle), m_format(format), m_callback(callback), m_instance(instance), m_kind(kind) {}

  bool Start() {
    // Gives the thread its own reference through a void pointer. ThreadMain deletes the heap copy
    // when the thread ends; if no thread starts, it is deleted here.
    auto* self = new std::shared_ptr<CDevice>(shared_from_this());
    m_thread = ::CreateThread(nullptr, 0, &CDevice::ThreadMain, self, 0, nullptr);
    if (!m_thread) delete self;
    return m_thread != nullptr;
  }

  MMRESULT Prepare(LPWAVEHDR header) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return MMSYSERR_INVALHANDLE;
    if (Flags(header) & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    SetFlags(header, WHDR_PREPARED, 0);
    m_prepared.push_back(header);
    return MMSYSERR_NOERROR;
  }

  // Removes every entry for the header, so one call undoes repeated prepares. A header that was
  // not prepared is accepted too.
  MMRESULT Unprepare(LPWAVEHDR header) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (Flags(header) & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    SetFlags(header, 0, WHDR_PREPARED);
    m_prepared.erase(std::remove(m_prepared.begin(), m_prepared.end(), header), m_prepared.end());
    return MMSYSERR_NOERROR;
  }

  MMRESULT Write(LPWAVEHDR header) {
    {
      CSink& s = Sink();
      std::lock_guard<std::mutex> guard(s.lock);
      // An injected failure comes before the device looks at the header, so its flags and the
      // queue stay untouched. The sink lock is released before m_lock is taken, which keeps the
      // lock order.
      if (s.knobs.failWrites > 0) {
        --s.knobs.failWrites;
        return s.knobs.failWriteResult;
      }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return MMSYSERR_INVALHANDLE;
    // The flag lives in the program's memory and could be set without a prepare on this device, so
    // the device's own list must hold the header as well.
    if (!(Flags(header) & WHDR_PREPARED) ||
        std::find(m_prepared.begin(), m_prepared.end(), header) == m_prepared.end())
      return WAVERR_UNPREPARED;
    if (Flags(header) & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // Only whole sample blocks are accepted: 1002 bytes with a block of 4 leave 2 over and are
    // refused.
    if (header->dwBufferLength % m_format.nBlockAlign != 0) return MMSYSERR_INVALPARAM;
    SetFlags(header, WHDR_INQUEUE, WHDR_DONE);
    m_queue.push_back({header, ::GetCurrentProcessId()});
    m_changed.notify_all();
    return MMSYSERR_NOERROR;
  }

  bool Playing() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_playing;
  }

  // Stops what plays and hands back every queued buffer, marked done.
  MMRESULT Reset() {
    std::unique_lock<std::mutex> lock(m_lock);
    // Counted up even when nothing plays. Run compares it with the value it read when its buffer
    // began, so only a reset during that buffer cuts it short.
    ++m_resets;
    // Buffers that have not begun come back at once; the playing one (and what queued behind
    // it) comes back from the device's thread, cut where it was.
    std::vector<LPWAVEHDR> done;
    if (!m_playing) {
      for (const auto& q : m_queue) done.push_back(q.header);
      m_queue.clear();
      for (LPWAVEHDR h : done) SetFlags(h, WHDR_DONE, WHDR_INQUEUE);
    }
    m_changed.notify_all();
    if (!done.empty()) {
      // A callback function may call back into this device, for example to write again, and m_lock
      // is not recursive.
      lock.unlock();
      for (LPWAVEHDR h : done) Callback(WOM_DONE, reinterpret_cast<DWORD_PTR>(h));
      lock.lock();
    }
    // Run drops m_playing before its WOM_DONE callbacks, so this wait can end while those are
    // still being made. A timeout is not reported to the caller.
    m_changed.wait_for(lock, kThreadWait, [&] { return m_queue.empty() && !m_playing; });
    return MMSYSERR_NOERROR;
  }

  MMRESULT Close() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // A second close of one handle (two threads closing at once) finds it closed.
      if (m_closing) return MMSYSERR_INVALHANDLE;
      // The program has to reset or let the queue run out first; a refused close changes nothing
      // and can be repeated.
      if (!m_queue.empty() || m_playing) return WAVERR_STILLPLAYING;
      m_closing = true;
      m_changed.notify_all();
    }
    // The thread has only the close callback left to make.
    if (::WaitForSingleObject(m_thread, static_cast<DWORD>(kThreadWait.count() * 1000)) != WAIT_OBJECT_0)
      std::fprintf(stderr, "waveOut: a device's close callback did not return\n");
    ::CloseHandle(m_thread);
    return MMSYSERR_NOERROR;
  }

  size_t PreparedLeft() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_prepared.size();
  }

 private:
  struct CQueued {
    LPWAVEHDR header;
    DWORD processId;
  };

  // The thread holds the device until it ends, so a close that stops waiting for it is safe.
  static DWORD WINAPI ThreadMain(LPVOID parameter) {
    std::unique_ptr<std::shared_ptr<CDevice>> self(static_cast<std::shared_ptr<CDevice>*>(parameter));
    (*self)->Run();
    return 0;
  }

  // Call without m_lock held. A lost callback is only the notice: the header's flags have already
  // changed, so a program that polls WHDR_DONE still sees the end.
  void Callback(UINT message, DWORD_PTR param1) {
    {
      CSink& s = Sink();
      std::lock_guard<std::mutex> guard(s.lock);
      if (s.knobs.loseCallbacks > 0 && s.knobs.loseMessage == message) {
        --s.knobs.loseCallbacks;
        return;
      }
    }
    switch (m_kind) {
      case CALLBACK_FUNCTION:
        if (m_callback) reinterpret_cast<WAVEOUTPROC>(m_callback)(m_handle, message, m_instance, param1, 0);
        break;
      case CALLBACK_EVENT:
        ::SetEvent(reinterpret_cast<HANDLE>(m_callback));
        break;
      case CALLBACK_WINDOW:
        ::PostMessageA(reinterpret_cast<HWND>(m_callback), message, reinterpret_cast<WPARAM>(m_handle),
                       static_cast<LPARAM>(param1));
        break;
      case CALLBACK_THREAD:
        ::PostThreadMessageA(static_cast<DWORD>(m_callback), message, reinterpret_cast<WPARAM>(m_handle),
                             static_cast<LPARAM>(param1));
        break;
      default:
        break;
    }
  }

  // The device thread: WOM_OPEN first, then the queue in order, then WOM_CLOSE as its last act.
  // The lock is let go around each callback and while waiting.
  void Run() {
    Callback(WOM_OPEN, 0);
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      m_changed.wait(lock, [&] { return !m_queue.empty() || m_closing; });
      // Write refuses once m_closing is set and Close needs an empty queue, so nothing is left
      // unplayed here.
      if (m_queue.empty()) break;  // closing
      // The entry stays at the front of the queue while it plays and is removed only after its
      // samples are recorded.
      const CQueued item = m_queue.front();
      m_playing = true;
      const uint64_t resets = m_resets;
      const uint64_t startMs = CClock::NowMs();
      const uint64_t startUs = CClock::NowUs();
      const DWORD length = item.header->dwBufferLength;
      // 4410 bytes at 44100 bytes a second last 100000 us.
      const uint64_t durationUs = uint64_t(length) * 1000000 / m_format.nAvgBytesPerSec;
      // The wait returns its condition, so true means a reset came and whole is false. A
      // zero-length buffer reaches its deadline at once and is handed back like any other.
      const bool whole = !m_changed.wait_until(lock, CClock::RealDeadlineUs(durationUs), [&] { return m_resets != resets; });
      DWORD playedBytes = length;
      if (!whole) {
        // A reset after 30000 us at 44100 bytes a second gives 1323 bytes, cut to 1322 for 2-byte
        // blocks. Capping the time at the duration keeps the count within the buffer.
        const uint64_t elapsed = std::min(CClock::NowUs() - startUs, durationUs);
        playedBytes = static_cast<DWORD>(elapsed * m_format.nAvgBytesPerSec / 1000000);
        playedBytes -= playedBytes % m_format.nBlockAlign;
      }
      CPlayedBuffer buffer;
      buffer.m_format = m_format;
      buffer.m_startMs = startMs;
      buffer.m_bytesWritten = length;
      buffer.m_processId = item.processId;
      const auto* data = reinterpret_cast<const uint8_t*>(item.header->lpData);
      // Copied before the header is marked done, because from then on the program may reuse or
      // free its memory.
      if (data) buffer.m_data.assign(data, data + playedBytes);
      {
        CSink& s = Sink();
        std::lock_guard<std::mutex> guard(s.lock);
        RecordLocked(s, std::move(buffer));
      }
      // A reset hands back everything queued, this buffer first.
      std::vector<LPWAVEHDR> done{item.header};
      m_queue.pop_front();
      if (!whole) {
        for (const auto& q : m_queue) done.push_back(q.header);
        m_queue.clear();
      }
      // Done and no longer playing in one step: a program that sees the done flag may close.
      for (LPWAVEHDR h : done) SetFlags(h, WHDR_DONE, WHDR_INQUEUE);
      // Set under the lock before the callbacks, so a callback already finds this buffer finished;
      // a waiting Reset is woken by the notify.
      m_playing = false;
      m_changed.notify_all();
      lock.unlock();
      for (LPWAVEHDR h : done) Callback(WOM_DONE, reinterpret_cast<DWORD_PTR>(h));
      lock.lock();
    }
    lock.unlock();
    Callback(WOM_CLOSE, 0);
  }

  const HWAVEOUT m_handle;
  const WAVEFORMATEX m_format;
  const DWORD_PTR m_callback;
  const DWORD_PTR m_instance;
  const DWORD m_kind;
  HANDLE m_thread = nullptr;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<CQueued> m_queue;
  std::vector<LPWAVEHDR> m_prepared;
  bool m_playing = false;
  bool m_closing = false;
  uint64_t m_resets = 0;
};

// Returns a shared reference, so the device outlives the call even if another thread closes it
// meanwhile. The sink lock is released before the caller uses the device's own lock.
std::shared_ptr<CDevice> Find(HWAVEOUT handle) {
  CSink& s = Sink();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.devices.find(reinterpret_cast<uintptr_t>(handle));
  return it == s.devices.end() ? nullptr : it->second;
}

}  // namespace

std::vector<CPlayedBuffer> PlayedBuffers() {
  CSink& s = Sink();
  std::lock_guard<std::mutex> guard(s.lock);
  return std::vector<CPlayedBuffer>(s.played.begin(), s.played.end());
}

// Empties the memory record only; the WAV file and its end time go on as before.
void ClearPlayedBuffers() {
  CSink& s = Sink();
  std::lock_guard<std::mutex> guard(s.lock);
  s.played.clear();
  s.playedBytes = 0;
}

// Zero brings back that limit's default. Nothing is trimmed at once: the new limits apply when the
// next buffer is recorded.
void SetRecordLimits(size_t buffers, size_t bytes, size_t fileDataBytes) {
  CSink& s = Sink();
  std::lock_guard<std::mutex> guard(s.lock);
  s.recordBuffers = buffers ? buffers : kDefaultRecordBuffers;
  s.recordBytes = bytes ? bytes : kDefaultRecordBytes;
  s.fileLimit = fileDataBytes ? fileDataBytes : kDefaultFileDataBytes;
}

std::filesystem::path WaveFilePath() { return StateFolder() / "waveout.wav"; }

size_t OpenDeviceCount() {
  CSink& s = Sink();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.devices.size();
}

// False for an unknown handle, and also for a queued buffer the thread has not begun.
bool IsPlaying(HWAVEOUT hwo) {
  auto device = Find(hwo);
  return device && device->Playing();
}

// Adds up over successful closes the headers still prepared at each; devices still open are not
// counted.
size_t HeadersLeftPrepared() {
  CSink& s = Sink();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.leftPrepared;
}

void SetNoDevice(bool none) {
  CSink& s = Sink();
  std::lock_guard<std::mutex> guard(s.lock);
  s.knobs.noDevice = none;
}

void FailNextWrites(size_t count, MMRESULT result) {
  CSink& s = Sink();
  std::lock_guard<std::mutex> guard(s.lock);
  s.knobs.failWrites = count;
  s.knobs.failWriteResult = result;
}

void LoseNextCallbacks(size_t count, UINT message) {
  CSink& s = Sink();
  std::lock_guard<std::mutex> guard(s.lock);
  s.knobs.loseCallbacks = count;
  s.knobs.loseMessage = message;
}

// An injected failure leaves the device open and its handle valid, so the program can try the
// close again.
void FailNextCloses(size_t count, MMRESULT result) {
  CSink& s = Sink();
  std::lock_guard<std::mutex> guard(s.lock);
  s.knobs.failCloses = count;
  s.knobs.failCloseResult = result;
}

// Puts back the defaults, a present device included, but leaves the record, its limits and the
// leftover-header count alone.
void ResetKnobs() {
  CSink& s = Sink();
  std::lock_guard<std::mutex> guard(s.lock);
  s.knobs = CKnobs{};
}

}  // namespace platform::winmm

using namespace platform::winmm;

UINT WINAPI waveOutGetNumDevs() {
  CSink& s = Sink();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.knobs.noDevice ? 0 : 1;
}

MMRESULT WINAPI waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                            DWORD_PTR dwInstance, DWORD fdwOpen) {
  if (!pwfx) return MMSYSERR_INVALPARAM;
  const DWORD kind = fdwOpen & CALLBACK_TYPEMASK;
  if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION && kind != CALLBACK_EVENT && kind != CALLBACK_WINDOW &&
      kind != CALLBACK_THREAD)
    return MMSYSERR_INVALFLAG;
  const UINT devices = waveOutGetNumDevs();
  // With one device, id 0 and WAVE_MAPPER pass. With none, the mapper gives MMSYSERR_NODRIVER and
  // id 0 gives MMSYSERR_BADDEVICEID.
  if (uDeviceID == WAVE_MAPPER ? devices == 0 : uDeviceID >= devices)
    return uDeviceID == WAVE_MAPPER ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
  if (!ValidPcm(*pwfx)) return WAVERR_BADFORMAT;
  // A format query opens nothing, so it is answered before phwo is checked and may pass null
  // there.
  if (fdwOpen & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
  if (!phwo) return MMSYSERR_INVALPARAM;
  if ((kind == CALLBACK_EVENT || kind == CALLBACK_WINDOW) && !dwCallback) return MMSYSERR_INVALPARAM;
  std::shared_ptr<CDevice> device;
  HWAVEOUT handle;
  {
    CSink& s = Sink();
    std::lock_guard<std::mutex> guard(s.lock);
    handle = reinterpret_cast<HWAVEOUT>(s.nextHandle);
    // Values only go up, so a closed handle is not given to a later device.
    s.nextHandle += 4;
    device = std::make_shared<CDevice>(handle, *pwfx, dwCallback, dwInstance, kind);
    // The device is listed and the caller's handle stored before the thread starts, since the
    // WOM_OPEN callback may run before this function returns and may use the handle.
    s.devices[reinterpret_cast<uintptr_t>(handle)] = device;
  }
  *phwo = handle;
  if (!device->Start()) {
    CSink& s = Sink();
    std::lock_guard<std::mutex> guard(s.lock);
    s.devices.erase(reinterpret_cast<uintptr_t>(handle));
    *phwo = nullptr;
    return MMSYSERR_NOMEM;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutClose(HWAVEOUT hwo) {
  auto device = Find(hwo);
  if (!device) return MMSYSERR_INVALHANDLE;
  {
    CSink& s = Sink();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.knobs.failCloses > 0) {
      --s.knobs.failCloses;
      return s.knobs.failCloseResult;
    }
  }
  const MMRESULT result = device->Close();
  if (result != MMSYSERR_NOERROR) return result;
  const size_t left = device->PreparedLeft();  // the device's lock is never taken under the sink's
  {
    CSink& s = Sink();
    std::lock_guard<std::mutex> guard(s.lock);
    // Counted after Close, which has waited for the device's last callbacks, so headers unprepared
    // in them are no longer included.
    s.leftPrepared += left;
    s.devices.erase(reinterpret_cast<uintptr_t>(hwo));
  }
  return MMSYSERR_NOERROR;
}

// Only prepare insists on lpData. A size below sizeof(WAVEHDR) is refused before any field of the
// header is read.
MMRESULT WINAPI waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  if (!pwh || cbwh < sizeof(WAVEHDR) || !pwh->lpData) return MMSYSERR_INVALPARAM;
  auto device = Find(hwo);
  return device ? device->Prepare(pwh) : MMSYSERR_INVALHANDLE;
}

MMRESULT WINAPI waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  auto device = Find(hwo);
  return device ? device->Unprepare(pwh) : MMSYSERR_INVALHANDLE;
}

MMRESULT WINAPI waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  auto device = Find(hwo);
  return device ? device->Write(pwh) : MMSYSERR_INVALHANDLE;
}

MMRESULT WINAPI waveOutReset(HWAVEOUT hwo) {
  auto device = Find(hwo);
  return device ? device->Reset() : MMSYSERR_INVALHANDLE;
}
