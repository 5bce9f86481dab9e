// scratch
#include <gtest/gtest.h>
#include <chrono>
#include "Poiseuille.h"
using namespace strelo_validate;
TEST(Scratch, Poiseuille) {
  for (Operator op : {Operator::LBGK, Operator::MRT}) for (int H : {8, 16}) for (double tau : {0.6, 0.8, 1.2, 1.5}) {
    auto t0 = std::chrono::steady_clock::now();
    PoiseuilleSetup s; s.width = H; s.tau = tau; s.op = op;
    RunLimits l; l.reportInterval = 100; l.maxSteps = 400000;
    auto r = runPoiseuille(s, l);
    double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("%s H=%d tau=%.2f steps=%ld err=%.4e pred=%.4e  %.2fs  MLUPS=%.1f\n", operatorName(op), H, tau, r.steps, r.relativeL2, bgkBounceBackError(H, r.tau), sec, r.steps * double(r.nx*r.ny)/sec/1e6);
  }
}
#include "LidDrivenCavity.h"
#include "ShearWave.h"
TEST(Scratch, Cavity) {
  auto table = loadGhiaTable("/work/main/tests/validation/data/ghia-re100.csv");
  for (Operator op : {Operator::LBGK, Operator::MRT}) for (int N : {32, 64}) {
    auto t0 = std::chrono::steady_clock::now();
    CavitySetup s; s.cells = N; s.op = op; RunLimits l; l.reportInterval = 500; l.maxSteps = 1000000;
    auto r = runCavity(s, table, l);
    double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("%s N=%d steps=%ld du=%.4f dv=%.4f %.2fs MLUPS=%.1f\n", operatorName(op), N, r.steps, r.maxDeviationU, r.maxDeviationV, sec, r.steps*double(r.size*r.size)/sec/1e6);
  }
}
TEST(Scratch, Wave) {
  struct C { double tau; int H; };
  for (Operator op : {Operator::LBGK, Operator::MRT}) for (C c : {C{0.6, 24}, C{0.6, 32}, C{0.8, 32}, C{1.0, 32}, C{1.5, 64}}) {
    auto t0 = std::chrono::steady_clock::now();
    ShearWaveSetup s; s.width = c.H; s.tau = c.tau; s.op = op; RunLimits l;
    auto r = runShearWave(s, l);
    double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("%s H=%d tau=%.2f nx=%d steps=%ld err=%+.4e samples=%zu %.2fs MLUPS=%.1f\n", operatorName(op), c.H, c.tau, r.nx, r.steps, r.relativeError, r.time.size(), sec, r.steps*double(r.nx*r.ny)/sec/1e6);
  }
}
