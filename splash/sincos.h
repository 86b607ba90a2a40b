// Sine and cosine rounded correctly to the nearest double, computed with
// nothing but IEEE-754 + - * /, so every build gets the same bits. The
// platform's sin and cos are not required to round correctly and do not
// agree with each other in the last place.
#pragma once

// theta in [0, 2 pi): the angles of the noise gradient table. Larger or
// negative angles give results, but their last bit is not vouched for.
void sinCosRounded(double theta, double *sine, double *cosine) noexcept;
