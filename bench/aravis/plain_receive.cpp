// The plain Aravis receive loop the server's figures are compared with: opens the
// camera at an IP address, sets the region, pixel format and frame rate, negotiates
// the packet size as the adapter does, and receives for a while, handing every
// buffer straight back to the stream.
//
//   aravis_plain_receive ADDRESS SECONDS WIDTH HEIGHT PIXEL_FORMAT FRAME_RATE BUFFERS
//
// Prints one line: "frames N bytes B failed F seconds S missed M" (M: frames missing
// from the frame ids received, counted as the adapter counts them).

#include <arv.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "frame_id_gap.hpp"

namespace {

bool check(GError* error, const char* what) {
  if (!error) return true;
  std::fprintf(stderr, "%s: %s\n", what, error->message);
  g_error_free(error);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s ADDRESS SECONDS WIDTH HEIGHT PIXEL_FORMAT FRAME_RATE BUFFERS\n", argv[0]);
    return 2;
  }
  const double seconds = std::atof(argv[2]);
  GError* error = nullptr;
  ArvCamera* camera = arv_camera_new(argv[1], &error);
  if (!check(error, "open") || !camera) return 1;
  arv_camera_set_integer(camera, "Width", std::atoi(argv[3]), &error);
  if (!check(error, "Width")) return 1;
  arv_camera_set_integer(camera, "Height", std::atoi(argv[4]), &error);
  if (!check(error, "Height")) return 1;
  arv_camera_set_pixel_format_from_string(camera, argv[5], &error);
  if (!check(error, "PixelFormat")) return 1;
  arv_camera_set_frame_rate(camera, std::atof(argv[6]), &error);
  if (!check(error, "frame rate")) return 1;
  if (arv_camera_is_gv_device(camera)) {
    arv_camera_gv_auto_packet_size(camera, &error);
    check(error, "packet size");
    error = nullptr;
  }
  const guint payload = arv_camera_get_payload(camera, &error);
  if (!check(error, "payload")) return 1;
  ArvStream* stream = arv_camera_create_stream(camera, nullptr, nullptr, &error);
  if (!check(error, "stream") || !stream) return 1;
  for (int i = 0; i < std::atoi(argv[7]); ++i) arv_stream_push_buffer(stream, arv_buffer_new_allocate(payload));
  arv_camera_start_acquisition(camera, &error);
  if (!check(error, "start")) return 1;

  unsigned long long frames = 0, bytes = 0, failed = 0, missed = 0;
  std::optional<std::uint64_t> last_id;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream, 10000);
    if (!buffer) continue;
    if (arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS) {
      size_t size = 0;
      arv_buffer_get_image_data(buffer, &size);
      ++frames;
      bytes += size;
      const std::uint64_t id = arv_buffer_get_frame_id(buffer);
      if (last_id) missed += vistar::aravis::frameIdGap(*last_id, id);
      last_id = id;
    } else {
      ++failed;
    }
    arv_stream_push_buffer(stream, buffer);
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  arv_camera_stop_acquisition(camera, nullptr);
  g_object_unref(stream);
  g_object_unref(camera);
  std::printf("frames %llu bytes %llu failed %llu seconds %.3f missed %llu\n", frames, bytes, failed, elapsed, missed);
  return 0;
}
