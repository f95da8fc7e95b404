// kelvox-eval [--ref TEXT | --mode freedom] [--calibrate EARLIER.wav] FILE.wav
// Prints the final result record as JSON.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "kelvox/eval/evaluator.hpp"

namespace {
constexpr std::string_view kUsage =
    "usage: kelvox-eval [--ref TEXT | --mode freedom] [--calibrate EARLIER.wav] FILE.wav\n";
}

int main(int argc, char** argv) {
  kelvox::eval::Request request;
  std::string file, calibration_file;
  bool have_ref = false, have_mode = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Consumes the next argument as the option's value, and exits with status 2 when none is left.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "kelvox-eval: " << arg << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--ref") {
      request.refText = value();
      have_ref = true;
    } else if (arg == "--mode") {
      request.mode = value();
      have_mode = true;
    } else if (arg == "--calibrate") {
      calibration_file = value();
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      std::cerr << "kelvox-eval: unknown option " << arg << "\n" << kUsage;
      return 2;
    } else if (file.empty()) {
      file = arg;
    } else {
      std::cerr << "kelvox-eval: more than one input file\n" << kUsage;
      return 2;
    }
  }
  // Needs an input file and at least one of --ref and --mode. Both together are accepted only with
  // mode "chapter": "--ref X --mode freedom" is refused.
  if (file.empty() || (have_ref && have_mode && request.mode != "chapter") || (!have_ref && !have_mode)) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    const kelvox::eval::Wav wav = kelvox::eval::load_wav(file);
    // The profile lives in this scope, so the calibration pointer stays valid through evaluate.
    kelvox::eval::SpeakerProfile profile;
    const kelvox::eval::SpeakerProfile* calibration = nullptr;
    if (!calibration_file.empty()) {
      profile = kelvox::eval::profile_speaker(kelvox::eval::load_wav(calibration_file).samples);
      calibration = &profile;
    }
    const auto outcome = kelvox::eval::evaluate(wav.samples, request, calibration);
    std::cout << kelvox::eval::to_result_record(outcome, request).dump(2) << "\n";
  } catch (const kelvox::eval::EvalError& e) {
    std::cerr << "kelvox-eval: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
