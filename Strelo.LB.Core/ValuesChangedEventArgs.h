#pragma once
// The value range of a picture, as two texts: the minimum first, the maximum second.

#include <string>
#include <utility>

#include "Strelo.LB.Core/Event.h"

namespace Strelo::LB::Core {

class ILBVisComputation;

class ValuesChangedEventArgs {
public:
    ValuesChangedEventArgs(std::string minText, std::string maxText)
        : mMinText(std::move(minText)), mMaxText(std::move(maxText)) {}
    const std::string& MinText() const { return mMinText; }
    const std::string& MaxText() const { return mMaxText; }

private:
    std::string mMinText;
    std::string mMaxText;
};

using ValuesChangedEventHandler = EventHandler<ILBVisComputation, ValuesChangedEventArgs>;

}  // namespace Strelo::LB::Core
