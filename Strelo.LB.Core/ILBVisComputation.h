/*
 * Abstract contract through which a host has a geometry matrix drawn onto a graphics surface; the
 * paint calls return nothing, and the value range travels separately, as two texts, to
 * ValuesChanged handlers.
 */
#pragma once
// The host's view of a painter.

#include "Strelo.Geometries/GeoMatrix.h"
#include "Strelo.Geometries/GeoTransformMatrix.h"
#include "Strelo.LB.Core/SimTypeFlags.h"
#include "Strelo.LB.Core/ValuesChangedEventArgs.h"
#include "platform/Graphics.h"

namespace Strelo::LB::Core {

class ILBVisComputation {
public:
    virtual ~ILBVisComputation() = default;

    // worldToPanel expects world points, which the matrix keeps in layers 0 and 1, not node
    // indices: with origin 10 and spacing 0.5, node 4 lies at world 12.
    virtual void PaintVectors(int minX, int maxX, int minY, int maxY, int scaling,
                              const Geometries::GeoMatrix& geoMatrix, Platform::Graphics& g,
                              const Geometries::GeoTransformMatrix& worldToPanel) = 0;
    virtual void PaintColVectors(int minX, int maxX, int minY, int maxY, int scaling,
                                 const Geometries::GeoMatrix& geoMatrix, Platform::Graphics& g,
                                 const Geometries::GeoTransformMatrix& worldToPanel) = 0;
    // The flags combine bitwise: Pressure | Speed is 3 and HasFlag then holds for both, while None
    // matches no bit.
    virtual void PaintField(int minX, int maxX, int minY, int maxY, SimTypeFlags typeFlags,
                            const Geometries::GeoMatrix& geoMatrix, Platform::Graphics& g,
                            const Geometries::GeoTransformMatrix& worldToPanel) = 0;
    virtual void PaintIsolines(int minX, int maxX, int minY, int maxY, int numbIsos, SimTypeFlags typeFlags,
                               const Geometries::GeoMatrix& geoMatrix, Platform::Graphics& g,
                               const Geometries::GeoTransformMatrix& worldToPanel) = 0;

    virtual void add_ValuesChanged(const ValuesChangedEventHandler& eh) = 0;
    virtual void remove_ValuesChanged(const ValuesChangedEventHandler& eh) = 0;
};

}  // namespace Strelo::LB::Core
