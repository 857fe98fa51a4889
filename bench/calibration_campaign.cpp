// calibration_campaign --cameras N --seed S [--csv FILE] [--svg FILE] [--show CAMERA]: calibrates
// N virtual cameras in the four modes and prints how well: the figures per mode and over all,
// every camera-mode the procedure leaves wrong with its cause, the tool's verdict against that
// truth, and one last line for other tools to read. --show prints what the procedure printed for
// one camera, to follow a wrong one.
//
// --lamps LOW-HIGH gives every camera a slow lamp whose time constant is drawn from these seconds.
// --physics NAME gives every camera one physics of real lamps and sensors, and no other: lamp-0.5,
// lamp-1, lamp-2 (the lamp varying from frame to frame by that many percent), rows (row noise),
// columns (fixed offsets of single columns, one at the seam), nonlinear (each tap's bow), none.
// --seeds S1,S2,... runs a campaign for each seed, as many at once as --jobs says (the cores by
// default), each in a process of its own: the procedure's code keeps its state in its modules. Then
// the verdict's agreement per seed and its range over them.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "campaign.h"

namespace {

struct Options {
  int cameras = 1000;
  std::vector<uint64_t> seeds = {1};
  std::string csv;
  std::string svg;
  int show = 0;
  int jobs = 0;  // campaigns at once; 0: one per core
  // --lamps LOW-HIGH: every camera a slow lamp, its time constant drawn from these seconds.
  double lampLow = 0, lampHigh = 0;
  // --physics NAME: every camera that physics of real lamps and sensors alone (SetPhysics).
  std::string physics;
};

// "1,2,3" as seeds; false when it is not a list of whole numbers.
bool ParseSeeds(const char* text, std::vector<uint64_t>* seeds) {
  seeds->clear();
  for (const char* at = text;;) {
    char* end = nullptr;
    if (*at < '0' || *at > '9') return false;
    seeds->push_back(std::strtoull(at, &end, 10));
    if (*end == '\0') return true;
    if (*end != ',') return false;
    at = end + 1;
  }
}

bool Parse(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    char* end = nullptr;
    if (name == "--cameras") {
      options->cameras = static_cast<int>(std::strtol(value, &end, 10));
      if (*end || options->cameras < 1) return false;
    } else if (name == "--seed" || name == "--seeds") {
      if (!ParseSeeds(value, &options->seeds) || (name == "--seed" && options->seeds.size() != 1))
        return false;
    } else if (name == "--lamps") {
      options->lampLow = std::strtod(value, &end);
      if (*end != '-') return false;
      options->lampHigh = std::strtod(end + 1, &end);
      if (*end || options->lampLow <= 0 || options->lampHigh < options->lampLow) return false;
    } else if (name == "--physics") {
      options->physics = value;
      sim::SensorParameters probe;
      if (!campaign::SetPhysics(value, probe, 0)) return false;
    } else if (name == "--jobs") {
      options->jobs = static_cast<int>(std::strtol(value, &end, 10));
      if (*end || options->jobs < 1) return false;
    } else if (name == "--csv") {
      options->csv = value;
    } else if (name == "--show") {
      options->show = static_cast<int>(std::strtol(value, &end, 10));
      if (*end) return false;
    } else if (name == "--svg") {
      options->svg = value;
    } else {
      return false;
    }
  }
  return true;
}

const char* const kModeNames[] = {"0  640x480  8-bit", "1  640x240  8-bit b2d", "2  640x480 10-bit",
                                  "3  640x240 10-bit b2d"};

void PrintRow(const char* name, const campaign::Figures& f) {
  std::printf(
      "%-22s %5d %5d %5d  %5.2f %5.2f %5.2f  %6.2f %6.2f  %5.1f %5.1f  %5.1f %5.1f %5.1f %4.1f "
      "%4.1f  %3.0f %3.0f\n",
      name, f.modes, f.saved, f.wrong, f.differenceP50, f.differenceP99, f.differenceMax,
      f.centreP1, f.centreP99, f.secondsP50, f.secondsP99, f.idleWaitSeconds, f.frameWaitSeconds,
      f.gainWaitSeconds, f.referenceWaitSeconds, f.darkWaitSeconds, f.iterationsP50,
      f.iterationsMax);
}

void PrintFigures(const std::vector<campaign::ModeOutcome>& outcomes) {
  std::printf(
      "                                           tap difference     centre, counts  mode time, s  "
      "made of (means), s             iterations\n"
      "mode                   modes saved wrong    p50   p99   max      p1    p99    p50   p99   "
      "idle frame  gain  ref dark  p50 max\n");
  for (int mode = 0; mode < 4; ++mode)
    PrintRow(kModeNames[mode], campaign::Summarise(outcomes, mode));
  PrintRow("all", campaign::Summarise(outcomes));
  std::printf(
      "(tap difference |A - B| in units of the raised tap's gain; centre, difference, times and "
      "iterations over the saved camera-modes; dark: the seconds before the dark picture is read "
      "again)\n");
  const campaign::Figures all = campaign::Summarise(outcomes);
  if (all.slowLampSaved > 0)
    std::printf(
        "Slow lamps: %d of %d saved camera-modes with the reference setting of the same camera "
        "with a settled lamp, within one setting\n",
        all.slowLampReferenceWithinOne, all.slowLampSaved);
}

// What a mode takes at the least: a camera whose dark centre is lifted at the first setting, whose
// window is met at the first lit probe, that settles at once and balances with one raise.
void PrintFloor() {
  campaign::Camera quick{0, 1, sim::QuickSensorParameters()};
  sim::SensorModel model(quick.parameters, quick.seed);
  std::printf("The fewest waits a mode can take: %.1f s (binned %.1f s)\n",
              campaign::CalibrateCameraMode(quick, model, 0).seconds,
              campaign::CalibrateCameraMode(quick, model, 1).seconds);
}

void PrintWrong(const std::vector<campaign::Camera>& cameras,
                const std::vector<campaign::ModeOutcome>& outcomes) {
  std::map<std::string, int> byCause;
  std::printf(
      "\nWrong camera-modes (not saved, centre outside %.0f..%.0f counts, or taps more than "
      "%.0f gain unit apart):\n",
      campaign::kCentreLow, campaign::kCentreHigh, campaign::kMaxTapDifferenceUnits);
  int shown = 0;  // the camera whose parameters were printed last
  for (const campaign::ModeOutcome& o : outcomes) {
    if (!campaign::Wrong(o)) continue;
    if (o.camera != shown) {
      shown = o.camera;
      std::printf(
          "  camera %d: %s\n", o.camera,
          campaign::Describe(cameras[static_cast<size_t>(o.camera - 1)].parameters).c_str());
    }
    for (const std::string& cause : o.causes) {
      std::printf("    mode %d, centre %.2f, difference %+.2f units: %s\n", o.mode, o.centre,
                  o.tapDifferenceUnits, cause.c_str());
      ++byCause[cause.substr(0, cause.find(':'))];
    }
  }
  std::printf("\nCauses:\n");
  for (const auto& [cause, count] : byCause)
    std::printf("  %5d  %s\n", count, cause.c_str());
}

// The figures the verdict judged, value ± expanded uncertainty.
std::string Judged(const record::JudgedFigures& f) {
  std::string text;
  const auto add = [&text](const char* name, const std::optional<record::Judged>& figure) {
    if (!figure) return;
    char part[100];
    std::snprintf(part, sizeof part, "%s%s %.3f +- %.3f", text.empty() ? "" : ", ", name,
                  figure->value, figure->expanded.value_or(0));
    text += part;
  };
  add("dark", f.darkReading);
  add("dark once out", f.darkSettled);
  add("centre", f.centre);
  add("difference", f.tapDifference);
  add("step", f.stepPerRaise);
  return text;
}

// The verdict the tool wrote against the campaign's truth: what each rule flagged, the wrong
// camera-modes it let through and the right ones it flagged.
void PrintVerdict(const std::vector<campaign::ModeOutcome>& outcomes) {
  std::map<std::string, std::pair<int, int>> byRule;  // flagged wrong, flagged right
  for (const campaign::ModeOutcome& o : outcomes)
    for (const record::Reason& reason : o.verdict.reasons)
      ++(campaign::Wrong(o) ? byRule[reason.rule].first : byRule[reason.rule].second);
  std::printf("\nThe verdict against the truth, by rule (camera-modes flagged: wrong, right):\n");
  for (const auto& [rule, counts] : byRule)
    std::printf("  %-20s %5d %5d\n", rule.c_str(), counts.first, counts.second);
  std::printf("Wrong, yet within tolerance:\n");
  for (const campaign::ModeOutcome& o : outcomes)
    if (campaign::Wrong(o) && !campaign::Flagged(o))
      std::printf("  camera %d, mode %d: %s; judged %s\n", o.camera, o.mode, o.causes[0].c_str(),
                  Judged(o.figures).c_str());
  std::printf("Right, yet flagged:\n");
  for (const campaign::ModeOutcome& o : outcomes)
    if (!campaign::Wrong(o) && campaign::Flagged(o))
      std::printf("  camera %d, mode %d, centre %.2f, difference %+.2f units: %s\n", o.camera,
                  o.mode, o.centre, o.tapDifferenceUnits, o.verdict.text.c_str());
}

// "campaign.csv" for seed 2 of several: "campaign-seed2.csv".
std::string ForSeed(const std::string& path, uint64_t seed, bool several) {
  if (path.empty() || !several) return path;
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  const size_t at =
      dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path.size() : dot;
  return path.substr(0, at) + "-seed" + std::to_string(seed) + path.substr(at);
}

// One seed's campaign, printed; its figures over all camera-modes.
campaign::Figures RunCampaign(const Options& options, uint64_t seed, bool several) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<campaign::Camera> cameras = campaign::DrawCameras(options.cameras, seed);
  if (options.lampHigh > 0)
    for (campaign::Camera& camera : cameras) {
      std::mt19937_64 lamp(camera.seed);
      camera.parameters.lightSettleSeconds =
          std::uniform_real_distribution<double>(options.lampLow, options.lampHigh)(lamp);
    }
  if (!options.physics.empty())
    for (campaign::Camera& camera : cameras)
      campaign::SetPhysics(options.physics, camera.parameters, camera.seed);
  const std::vector<campaign::ModeOutcome> outcomes = campaign::CalibrateCameras(cameras);
  const double wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  for (const campaign::ModeOutcome& o : outcomes)
    if (o.camera == options.show)
      std::printf("Camera %d, mode %d (%s):\n%s\n", o.camera, o.mode,
                  campaign::Describe(cameras[static_cast<size_t>(o.camera - 1)].parameters).c_str(),
                  o.console.c_str());
  std::printf("Calibration campaign: %d cameras from seed %llu, each in the four modes\n\n",
              options.cameras, static_cast<unsigned long long>(seed));
  PrintFigures(outcomes);
  PrintFloor();
  PrintWrong(cameras, outcomes);
  PrintVerdict(outcomes);
  if (const std::string path = ForSeed(options.csv, seed, several); !path.empty()) {
    std::ofstream csv(path);
    campaign::WriteCsv(csv, cameras, outcomes);
    if (!csv) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  }
  if (const std::string path = ForSeed(options.svg, seed, several); !path.empty()) {
    std::ofstream svg(path);
    svg << campaign::Figure(outcomes);
    if (!svg) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  }
  double virtualSeconds = 0;
  for (const campaign::ModeOutcome& o : outcomes)
    virtualSeconds += o.seconds;
  std::printf("\n%zu camera-modes in %.1f s of wall time (%.0f virtual hours)\n", outcomes.size(),
              wallSeconds, virtualSeconds / 3600.0);
  const campaign::Figures all = campaign::Summarise(outcomes);
  std::printf("%s\n", campaign::FinalLine(all).c_str());
  std::fflush(stdout);
  return all;
}

// A seed's campaign in a process of its own: its output into a file, its figures through a pipe.
struct Child {
  uint64_t seed;
  pid_t pid;
  int figures;  // the pipe's reading end
  std::FILE* output;
};

Child Start(const Options& options, uint64_t seed) {
  Child child{seed, -1, -1, std::tmpfile()};
  int pipeEnds[2];
  if (!child.output || pipe(pipeEnds) != 0) return child;
  std::fflush(stdout);
  child.pid = fork();
  if (child.pid == 0) {
    close(pipeEnds[0]);
    dup2(fileno(child.output), STDOUT_FILENO);
    const campaign::Figures figures = RunCampaign(options, seed, true);
    const bool whole = write(pipeEnds[1], &figures, sizeof figures) == sizeof figures;
    _exit(whole ? 0 : 1);
  }
  close(pipeEnds[1]);
  child.figures = pipeEnds[0];
  return child;
}

// Waits for the child, prints its output; false when it did not finish.
bool Finish(Child& child, campaign::Figures* figures) {
  if (child.pid < 0) return false;
  const bool read = ::read(child.figures, figures, sizeof *figures) == sizeof *figures;
  close(child.figures);
  int status = 0;
  waitpid(child.pid, &status, 0);
  std::rewind(child.output);
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, child.output)) > 0;)
    std::fwrite(chunk, 1, n, stdout);
  std::fclose(child.output);
  std::printf("\n");
  return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The verdict's agreement with the truth on each seed, and its range over them.
void PrintAgreement(const std::vector<std::pair<uint64_t, campaign::Figures>>& bySeed) {
  std::printf("The verdict against the truth, per seed:\n");
  double wrongLow = 100, wrongHigh = 0, rightLow = 100, rightHigh = 0;
  for (const auto& [seed, f] : bySeed) {
    const double ofWrong = campaign::FlaggedPercent(f.flaggedWrong, f.wrong);
    const double ofRight = campaign::FlaggedPercent(f.flaggedRight, f.modes - f.wrong);
    std::printf(
        "  seed %-10llu flags %5.1f %% of wrong (%d of %d) and %4.1f %% of right (%d of %d) "
        "camera-modes\n",
        static_cast<unsigned long long>(seed), ofWrong, f.flaggedWrong, f.wrong, ofRight,
        f.flaggedRight, f.modes - f.wrong);
    wrongLow = std::min(wrongLow, ofWrong);
    wrongHigh = std::max(wrongHigh, ofWrong);
    rightLow = std::min(rightLow, ofRight);
    rightHigh = std::max(rightHigh, ofRight);
  }
  std::printf(
      "campaign over %zu seeds: verdict flags %.1f to %.1f %% of wrong and %.1f to %.1f %% of "
      "right camera-modes\n",
      bySeed.size(), wrongLow, wrongHigh, rightLow, rightHigh);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: calibration_campaign [--cameras N] [--seed S | --seeds S1,S2,...] "
                 "[--jobs J] [--lamps LOW-HIGH] [--physics NAME] [--csv FILE] [--svg FILE] "
                 "[--show CAMERA]\n");
    return 2;
  }
  if (options.seeds.size() == 1) {
    RunCampaign(options, options.seeds[0], false);
    return 0;
  }
  const auto started = std::chrono::steady_clock::now();
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const size_t jobs = static_cast<size_t>(options.jobs > 0 ? options.jobs : std::max(cores, 1L));
  std::vector<std::pair<uint64_t, campaign::Figures>> bySeed;
  std::vector<Child> running;
  bool whole = true;
  // In the seeds' order: the oldest campaign is waited for first.
  for (size_t next = 0; next < options.seeds.size() || !running.empty();) {
    if (next < options.seeds.size() && running.size() < jobs) {
      running.push_back(Start(options, options.seeds[next++]));
      continue;
    }
    campaign::Figures figures;
    if (Finish(running.front(), &figures)) {
      bySeed.emplace_back(running.front().seed, figures);
    } else {
      whole = false;
      std::fprintf(stderr, "the campaign of seed %llu did not finish\n",
                   static_cast<unsigned long long>(running.front().seed));
    }
    running.erase(running.begin());
  }
  const double wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%zu seeds in %.1f s of wall time, %zu at once\n", options.seeds.size(), wallSeconds,
              jobs);
  PrintAgreement(bySeed);
  return whole ? 0 : 1;
}
