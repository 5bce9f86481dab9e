/*
 * Abstract contract through which a host starts, pauses and stops an engine, polls its state and
 * subscribes to an event that hands each handler the engine itself as sender.
 */
#pragma once
// The host's view of a simulation engine.

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.LB.Core/Event.h"

namespace Strelo::LB::Core {

class ILBComputation;
using TimeStepsCalculatedEventHandler = EventHandler<ILBComputation, EventArgs>;

class ILBComputation {
public:
    virtual ~ILBComputation() = default;

    virtual void RunLBGK() = 0;
    virtual void RunMRT() = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void UpdateMatrices(const Geometries::GeoMatrix& geoMatrix, const Geometries::GeoMatrix& geoMatrixOld) = 0;

    virtual double Nups() const = 0;
    virtual bool Running() const = 0;
    virtual bool Paused() const = 0;

    virtual void add_TimeStepsCalculated(const TimeStepsCalculatedEventHandler& handler) = 0;
    // Handlers match by identity: pass the added handler or a copy of it, since one rebuilt from
    // an equal callable compares unequal.
    virtual void remove_TimeStepsCalculated(const TimeStepsCalculatedEventHandler& handler) = 0;
};

}  // namespace Strelo::LB::Core
