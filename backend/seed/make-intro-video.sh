#!/usr/bin/env bash
# Makes the short introduction video of the mock exam (media/video/exam-intro.webm):
# 4 s of a moving test pattern with a tone, VP8 + Vorbis in WebM. Needs gstreamer1.0-tools.
set -euo pipefail
out="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/media/video/exam-intro.webm"
gst-launch-1.0 -q -e webmmux name=mux ! filesink location="$out" \
  videotestsrc num-buffers=60 pattern=ball ! video/x-raw,width=320,height=180,framerate=15/1 ! vp8enc deadline=1 ! mux. \
  audiotestsrc num-buffers=172 freq=440 volume=0.2 ! audio/x-raw,rate=44100,channels=1 ! audioconvert ! vorbisenc ! mux.
echo "wrote $out"
