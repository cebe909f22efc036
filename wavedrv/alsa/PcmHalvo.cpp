// The ALSA PCM plug-in "halvo": a wave unit of the driver as an ALSA device,
// so that any ALSA program plays into a call (the card's output unit) or
// records from one (its input unit):
//   aplay -D halvo:CARD=0,UNIT=1 file.wav     arecord -D halvo:CARD=0,UNIT=0 ...
// Played periods go to the unit as write requests and count as played when
// the unit completes them; the unit holds them paused until the stream
// starts, so that what the application wrote first carries it over a late
// write as a card's buffer does; once the stream runs, a unit that has
// played every period handed over before the next one came has run dry (an
// underrun: the application sees an xrun, as with a card, and starts again
// after its prepare). Recording keeps read requests queued on the
// unit, no more than the buffer holds beside what the application has yet
// to read, and hands their audio over as they complete; the unit keeps what
// it records meanwhile, and audio it lost because the reader came too late
// is an overrun (the application sees an xrun; the audio before and after
// the gap stays). The handle's socket is the poll descriptor: it turns
// readable when a request completes.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/LastError.h"
#include "platform/kernel/DeviceClient.h"
#include "wavedrv/contract/ControlCodes.h"
#include "wavedrv/media/WaveCodes.h"

namespace {

using halvo::kernel::Completion;
using halvo::kernel::DeviceFile;
using halvo::kernel::RequestKind;

struct HalvoPcm {
  snd_pcm_ioplug_t io{};
  std::unique_ptr<DeviceFile> unit;
  unsigned frameBytes = 2;
  // Playback: bytes handed to the unit and not yet played.
  size_t outstandingBytes = 0;
  unsigned outstandingRequests = 0;
  // Both: frames played or recorded since prepare.
  snd_pcm_uframes_t hwFrames = 0;
  // Recording: audio received and not yet read by the application.
  std::deque<uint8_t> captured;
  unsigned readsQueued = 0;
  bool overrun = false;  // the unit lost audio: an xrun for the application
  bool underrun = false;  // the unit played all it was given while running: an xrun too
  bool draining = false;  // the application wrote its last period: running dry is the end
  bool running = false;
  bool failed = false;
};

HalvoPcm* Of(snd_pcm_ioplug_t* io) { return static_cast<HalvoPcm*>(io->private_data); }

bool Playback(const HalvoPcm* p) { return p->io.stream == SND_PCM_STREAM_PLAYBACK; }

size_t PeriodBytes(const HalvoPcm* p) { return p->io.period_size * p->frameBytes; }
size_t BufferBytes(const HalvoPcm* p) { return p->io.buffer_size * p->frameBytes; }

bool SetState(HalvoPcm* p, uint32_t state) {
  uint8_t in[4];
  halvo::wavedrv::WriteLe32(in, state);
  DWORD returned = 0;
  return p->unit->DeviceIoControl(halvo::wavedrv::IOCTL_WAVE_SET_STATE, in, 4, nullptr, 0, &returned) != 0;
}

void QueueReads(HalvoPcm* p) {
  // What is in flight and what waits to be read stay below the buffer, so
  // that the position never moves a whole buffer between two looks; one read
  // at least while the application waits for a period.
  const size_t period = PeriodBytes(p);
  while (p->running && (p->captured.size() + (p->readsQueued + 2) * period <= BufferBytes(p) ||
                        (p->readsQueued == 0 && p->captured.size() < period))) {
    if (p->unit->Submit(RequestKind::Read, 0, nullptr, 0, static_cast<DWORD>(PeriodBytes(p))) == 0) {
      p->failed = true;
      return;
    }
    ++p->readsQueued;
  }
}

// Takes every completion that has arrived (waiting at most timeoutMs for the first).
void Collect(HalvoPcm* p, int timeoutMs) {
  Completion done;
  while (p->unit->Collect(&done, timeoutMs)) {
    timeoutMs = 0;
    if (Playback(p)) {
      if (p->outstandingRequests > 0) --p->outstandingRequests;
      const size_t played = NT_SUCCESS(done.status) ? done.information : 0;
      p->outstandingBytes -= std::min(p->outstandingBytes, played);
      p->hwFrames += played / p->frameBytes;
      if (!NT_SUCCESS(done.status)) p->outstandingBytes = 0;  // cancelled: nothing more is coming
      // The unit's next period finds nothing to play: a gap in the call.
      if (NT_SUCCESS(done.status) && p->running && !p->draining && p->outstandingRequests == 0) p->underrun = true;
    } else {
      if (p->readsQueued > 0) --p->readsQueued;
      if (done.status == STATUS_DATA_OVERWRITTEN) p->overrun = true;  // audio before this one was lost
      if (NT_SUCCESS(done.status)) {
        p->captured.insert(p->captured.end(), done.data.begin(), done.data.end());
        p->hwFrames += done.data.size() / p->frameBytes;
      }
    }
  }
  if (!Playback(p)) QueueReads(p);
}

int Start(snd_pcm_ioplug_t* io) {
  HalvoPcm* p = Of(io);
  p->running = true;
  if (Playback(p)) return SetState(p, halvo::wavedrv::kWavePlaying) ? 0 : -EIO;
  QueueReads(p);
  return SetState(p, halvo::wavedrv::kWaveRecording) ? 0 : -EIO;
}

int Stop(snd_pcm_ioplug_t* io) {
  HalvoPcm* p = Of(io);
  p->running = false;
  // A reset hands back every queued buffer (played or recorded so far).
  SetState(p, halvo::wavedrv::kWaveReset);
  return 0;
}

snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
  HalvoPcm* p = Of(io);
  Collect(p, 0);
  if (p->failed) return -EIO;
  if (p->overrun || p->underrun) return -EPIPE;
  return static_cast<snd_pcm_sframes_t>(p->hwFrames % io->buffer_size);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                           snd_pcm_uframes_t size) {
  HalvoPcm* p = Of(io);
  auto* base = static_cast<uint8_t*>(areas->addr) + (areas->first + areas->step * offset) / 8;
  const size_t bytes = size * p->frameBytes;
  if (Playback(p)) {
    if (p->unit->Submit(RequestKind::Write, 0, base, static_cast<DWORD>(bytes), 0) == 0) return -EIO;
    p->outstandingBytes += bytes;
    ++p->outstandingRequests;
    return static_cast<snd_pcm_sframes_t>(size);
  }
  const size_t n = std::min(bytes, p->captured.size()) / p->frameBytes * p->frameBytes;
  std::copy(p->captured.begin(), p->captured.begin() + static_cast<long>(n), base);
  p->captured.erase(p->captured.begin(), p->captured.begin() + static_cast<long>(n));
  return static_cast<snd_pcm_sframes_t>(n / p->frameBytes);
}

int HwParams(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*) {
  HalvoPcm* p = Of(io);
  WAVEFORMATEX f{};
  f.nChannels = 1;
  f.nSamplesPerSec = 8000;
  switch (io->format) {
    case SND_PCM_FORMAT_S16_LE: f = {1, 1, 8000, 16000, 2, 16, 0}; break;
    case SND_PCM_FORMAT_MU_LAW: f = {7, 1, 8000, 8000, 1, 8, 0}; break;
    case SND_PCM_FORMAT_A_LAW: f = {6, 1, 8000, 8000, 1, 8, 0}; break;
    default: return -EINVAL;
  }
  p->frameBytes = f.nBlockAlign;
  DWORD returned = 0;
  if (!p->unit->DeviceIoControl(halvo::wavedrv::IOCTL_WAVE_SET_FORMAT, &f, sizeof f, nullptr, 0, &returned)) {
    SNDERR("halvo: the wave unit refused the format (error %u)", static_cast<unsigned>(GetLastError()));
    return -EINVAL;
  }
  return 0;
}

int Prepare(snd_pcm_ioplug_t* io) {
  HalvoPcm* p = Of(io);
  if (p->overrun && !Playback(p)) {
    // After an overrun the recording goes on: the unit kept recording, and
    // what arrived on either side of the gap is still to be read.
    p->overrun = false;
    p->hwFrames = p->captured.size() / p->frameBytes;
    return 0;
  }
  if (p->underrun && Playback(p) && p->outstandingRequests == 0) {
    // Nothing is left in the unit: it waits, paused, for the next periods
    // and plays them once the application starts the stream again.
    p->underrun = false;
    p->running = false;
    p->hwFrames = 0;
    p->outstandingBytes = 0;
    return SetState(p, halvo::wavedrv::kWaveStopped) ? 0 : -EIO;
  }
  // Whatever is still queued from an earlier run is handed back first.
  if (p->running || p->outstandingRequests > 0 || p->readsQueued > 0) {
    p->running = false;
    SetState(p, halvo::wavedrv::kWaveReset);
    while ((p->outstandingRequests > 0 || p->readsQueued > 0) && !p->failed) {
      Completion done;
      if (!p->unit->Collect(&done, 5000)) break;
      if (Playback(p)) --p->outstandingRequests;
      else --p->readsQueued;
    }
  }
  p->outstandingRequests = 0;
  p->outstandingBytes = 0;
  p->readsQueued = 0;
  p->captured.clear();
  p->hwFrames = 0;
  p->overrun = false;
  p->underrun = false;
  p->draining = false;
  // Played periods wait in the unit until the stream starts.
  if (Playback(p) && !SetState(p, halvo::wavedrv::kWaveStopped)) return -EIO;
  return 0;
}

int Drain(snd_pcm_ioplug_t* io) {
  HalvoPcm* p = Of(io);
  p->draining = true;
  // A stream drained before it started plays what it holds first.
  if (Playback(p) && !p->running) {
    p->running = true;
    if (!SetState(p, halvo::wavedrv::kWavePlaying)) return -EIO;
  }
  // Every buffer handed over plays out (the unit pads its last period with silence).
  while (Playback(p) && p->outstandingRequests > 0 && !p->failed) {
    const unsigned before = p->outstandingRequests;
    Collect(p, 5000);
    if (p->outstandingRequests == before) return -EIO;  // the driver went away
  }
  return 0;
}

int PollRevents(snd_pcm_ioplug_t* io, struct pollfd*, unsigned int, unsigned short* revents) {
  HalvoPcm* p = Of(io);
  Collect(p, 0);
  *revents = 0;
  if (p->failed) {
    *revents = POLLERR;
  } else if (Playback(p)) {
    if (p->outstandingBytes + PeriodBytes(p) <= BufferBytes(p)) *revents = POLLOUT;
  } else if (p->captured.size() >= PeriodBytes(p)) {
    *revents = POLLIN;
  }
  return 0;
}

int Close(snd_pcm_ioplug_t* io) {
  delete Of(io);  // closing the handle stops the unit and hands back its buffers
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t c{};
  c.start = Start;
  c.stop = Stop;
  c.pointer = Pointer;
  c.transfer = Transfer;
  c.close = Close;
  c.hw_params = HwParams;
  c.prepare = Prepare;
  c.drain = Drain;
  c.poll_revents = PollRevents;
  return c;
}();

bool ReadInteger(snd_config_t* n, long* value) {
  if (snd_config_get_integer(n, value) == 0) return true;
  const char* text = nullptr;
  if (snd_config_get_string(n, &text) != 0 || text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  *value = std::strtol(text, &end, 10);
  return *end == '\0';
}

int Constrain(snd_pcm_ioplug_t* io) {
  static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_MU_LAW, SND_PCM_FORMAT_A_LAW};
  int err;
  if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 3, formats)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 8000)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 160, 16000)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0)
    return err;
  return 0;
}

}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(halvo) {
  (void)root;
  long card = -1, unitIndex = -1;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 || std::strcmp(id, "hint") == 0) continue;
    if (std::strcmp(id, "card") == 0 || std::strcmp(id, "CARD") == 0) {
      if (!ReadInteger(n, &card) || card < 0 || card > 9999) {
        SNDERR("halvo: card must be a card number of the driver (0, 1, ...)");
        return -EINVAL;
      }
      continue;
    }
    if (std::strcmp(id, "unit") == 0 || std::strcmp(id, "UNIT") == 0) {
      if (!ReadInteger(n, &unitIndex) || (unitIndex != 0 && unitIndex != 1)) {
        SNDERR("halvo: unit must be 0 (the input unit, for recording) or 1 (the output unit, for playing)");
        return -EINVAL;
      }
      continue;
    }
    SNDERR("halvo: unknown field %s (known: card, unit)", id);
    return -EINVAL;
  }
  if (card < 0) card = 0;
  if (unitIndex < 0) unitIndex = stream == SND_PCM_STREAM_PLAYBACK ? 1 : 0;
  if ((stream == SND_PCM_STREAM_PLAYBACK) != (unitIndex == 1)) {
    SNDERR("halvo: play through unit 1 (the output unit) and record from unit 0 (the input unit)");
    return -EINVAL;
  }
  const std::string device = (unitIndex == 1 ? "KvWaveOut" : "KvWaveIn") + std::to_string(card);
  auto p = std::make_unique<HalvoPcm>();
  p->unit = DeviceFile::Open("\\\\.\\" + device, halvo::kernel::GENERIC_READ | halvo::kernel::GENERIC_WRITE,
                             halvo::kernel::FILE_SHARE_READ | halvo::kernel::FILE_SHARE_WRITE);
  if (!p->unit) {
    const unsigned error = GetLastError();
    SNDERR("halvo: cannot open the wave unit %s (error %u): is halvo-kestrav running with card %ld configured, "
           "is the unit free, and is this user root or in the driver's group?",
           device.c_str(), error, card);
    return error == 5 ? -EACCES : (error == 170 ? -EBUSY : -ENODEV);
  }
  p->io.version = SND_PCM_IOPLUG_VERSION;
  p->io.name = "Halvo wave unit";
  p->io.callback = &kCallbacks;
  p->io.poll_fd = p->unit->PollFd();
  p->io.poll_events = POLLIN;
  p->io.mmap_rw = 0;
  p->io.private_data = p.get();
  int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
  if (err < 0) return err;
  HalvoPcm* raw = p.release();  // owned by the PCM from here; freed by Close
  if ((err = Constrain(&raw->io)) < 0) {
    snd_pcm_ioplug_delete(&raw->io);
    return err;
  }
  *pcmp = raw->io.pcm;
  return 0;
}

extern "C" {
SND_PCM_PLUGIN_SYMBOL(halvo)
}
