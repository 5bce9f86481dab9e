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
