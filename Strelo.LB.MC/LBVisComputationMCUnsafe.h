#pragma once
// The painter: draws an engine's density and velocity fields as arrows, colour-filled
// scalar fields and isolines, and announces each picture's value range.

#include <memory>
#include <mutex>
#include <optional>

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.Geometries/GeoTransformMatrix.h"
#include "Strelo.LB.Core/Event.h"
#include "Strelo.LB.Core/ILBVisComputation.h"
#include "Strelo.LB.Core/SimTypeFlags.h"
#include "Strelo.LB.Core/ValuesChangedEventArgs.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "platform/Graphics.h"
#include "platform/Threading.h"

namespace Strelo::LB::MC {

// Every painting call first copies the engine's fields between two time steps
// (LBComputationMCUnsafe::CopyFields) into storage the painter keeps from call to call, and
// draws from that copy: a consistent picture of a running simulation, and no allocation per
// frame once the storage has grown to the grid. The copy is taken before any ValuesChanged
// handler runs. The engine must outlive the painter.
//
// Windows (minX <= x < maxX, minY <= y < maxY) reaching outside the grid are clipped to it.
// A geometry matrix whose size differs from the engine's grids is refused before anything is
// drawn or announced; so is a call while the engine holds no field grids (after its run).
class LBVisComputationMCUnsafe : public Core::ILBVisComputation {
public:
    explicit LBVisComputationMCUnsafe(LBComputationMCUnsafe& lbComp);
    ~LBVisComputationMCUnsafe() override;
    LBVisComputationMCUnsafe(const LBVisComputationMCUnsafe&) = delete;
    LBVisComputationMCUnsafe& operator=(const LBVisComputationMCUnsafe&) = delete;

    // Grey arrows, one per node that is not Outside and not at rest, `scaling` pixels per unit
    // of velocity on each side of the node. Arrows whose pixels are not finite or do not fit
    // an int are skipped. Throws std::logic_error when the engine holds no field grids and
    // std::invalid_argument when the geometry's size differs from the engine's grids; other
    // failures (of the surface or the geometry) pass to the caller.
    void PaintVectors(int minX, int maxX, int minY, int maxY, int scaling, const Geometries::GeoMatrix& geoMatrix,
                      Platform::Graphics& g, const Geometries::GeoTransformMatrix& worldToPanel) override;
    // As PaintVectors, coloured by speed after announcing the grid's speed range; a failure
    // of a ValuesChanged handler also passes to the caller.
    void PaintColVectors(int minX, int maxX, int minY, int maxY, int scaling, const Geometries::GeoMatrix& geoMatrix,
                         Platform::Graphics& g, const Geometries::GeoTransformMatrix& worldToPanel) override;
    // One filled square per node of the window's inner part in the colour of the selected
    // field; squares whose corner or size in pixels is not a finite float are skipped. Every
    // failure ends in the error message box "LBVisComputationMCUnsafe.PaintField()" and a
    // normal return, also when the box itself fails.
    void PaintField(int minX, int maxX, int minY, int maxY, Core::SimTypeFlags typeFlags,
                    const Geometries::GeoMatrix& geoMatrix, Platform::Graphics& g,
                    const Geometries::GeoTransformMatrix& worldToPanel) override;
    // `numbIsos` coloured isolines of the selected field; segments with an end whose pixels are
    // not finite floats are skipped. Every failure ends in the error message box
    // "LBVisComputationMCUnsafe.PaintIsolines()" and a normal return, also when the box itself
    // fails.
    void PaintIsolines(int minX, int maxX, int minY, int maxY, int numbIsos, Core::SimTypeFlags typeFlags,
                       const Geometries::GeoMatrix& geoMatrix, Platform::Graphics& g,
                       const Geometries::GeoTransformMatrix& worldToPanel) override;

    // A fixed colour range for PaintField and PaintIsolines, in the units of the field shown
    // (pressure as density times the pressure scale): the range announced and coloured is
    // this one, values below `minimum` take the lowest colour and values above `maximum` the
    // highest, and the isolines are spread over it. Throws std::invalid_argument unless both
    // are finite and minimum < maximum; nothing changes then. ClearFieldRange returns to each
    // picture's own range of values, the default. Either may be called from any thread.
    void SetFieldRange(double minimum, double maximum);
    void ClearFieldRange();

    // Subscribe and unsubscribe run under the painter's own lock, as does the raise; so the
    // handlers run while it is held.
    void add_ValuesChanged(const Core::ValuesChangedEventHandler& eh) override;
    void remove_ValuesChanged(const Core::ValuesChangedEventHandler& eh) override;

protected:
    // Raises ValuesChanged with the painter as sender when there is a subscriber.
    void OnValuesChanged(const Core::ValuesChangedEventArgs& ve);
    void raise_ValuesChanged(Core::ILBVisComputation& i1, const Core::ValuesChangedEventArgs& i2);

private:
    friend class PainterTestAccess;

    // Storage reused from call to call (ScalarFields.h).
    struct Workspace;
    // The painter's workspace for one call, or a fresh one when another call is using it.
    class WorkspaceLease;

    // The scalar field a PaintField or PaintIsolines call shows. `grid` is null when none of
    // the field bits is set; the range then keeps its starting values.
    struct FieldSelection {
        const double* const* grid = nullptr;
        double minimum = 0.0;
        double maximum = 0.0;
        double scale = 1.0;
    };

    static Platform::Color calcColor(double minVal, double maxVal, double val);
    // Builds the two range texts and hands them to OnValuesChanged.
    void announceRange(double minimum, double maximum);

    // Copies the engine's fields into the workspace and checks the geometry against them.
    // Throws std::logic_error (no field grids) or std::invalid_argument (size mismatch), each
    // naming `operation`.
    void takeFields(Workspace& ws, const Geometries::GeoMatrix& geoMatrix, const char* operation) const;
    // The field selection over the copied fields (ScalarFields.cpp), with the fixed range in
    // place of the field's own when one is set.
    FieldSelection selectField(Workspace& ws, Core::SimTypeFlags typeFlags,
                               const Geometries::GeoMatrix& geoMatrix) const;

    void paintArrows(int minX, int maxX, int minY, int maxY, int scaling, const Geometries::GeoMatrix& geoMatrix,
                     Platform::Graphics& g, const Geometries::GeoTransformMatrix& worldToPanel, bool coloured,
                     const char* operation);
    void paintField(Workspace& ws, int minX, int maxX, int minY, int maxY, Core::SimTypeFlags typeFlags,
                    const Geometries::GeoMatrix& geoMatrix, Platform::Graphics& g,
                    const Geometries::GeoTransformMatrix& worldToPanel);
    void paintIsolines(Workspace& ws, int minX, int maxX, int minY, int maxY, int numbIsos,
                       Core::SimTypeFlags typeFlags, const Geometries::GeoMatrix& geoMatrix, Platform::Graphics& g,
                       const Geometries::GeoTransformMatrix& worldToPanel);

    Core::Event<Core::ILBVisComputation, Core::ValuesChangedEventArgs> ValuesChanged;
    LBComputationMCUnsafe& lbComputation;
    // Serialises subscribe, unsubscribe and raise of ValuesChanged.
    Platform::ReentrantLock mLock;
    // Guards mWorkspace; a call that finds it taken works in storage of its own.
    std::mutex mWorkspaceMutex;
    std::unique_ptr<Workspace> mWorkspace;

    struct FieldRange {
        double minimum;
        double maximum;
    };
    mutable std::mutex mRangeMutex;
    std::optional<FieldRange> mFixedRange;  // guarded by mRangeMutex
};

}  // namespace Strelo::LB::MC
