#pragma once
// Window geometry is given in twips; 15 twips make one logical pixel. Nothing else divides by 15.

#include <QRect>

namespace plovantis {

constexpr int Px(int twips) {
    return (twips + 7) / 15;
}

inline QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

}  // namespace plovantis
