/*
 * Implements construction, movement and integer areas for the shape classes. Derived constructors
 * run the Shape constructor, which raises a shared count that the destructor lowers.
 */
#include "geometry.h"

namespace tavrin {
namespace geometry {

uint32_t Shape::s_instances = 0;

int32_t Vec2::dot(const Vec2 &other) const
{
    return x * other.x + y * other.y;
}

// Only the pointer to the name is kept, so the string must outlive the shape.
Shape::Shape(const char *name, Vec2 origin) : name_(name), origin_(origin)
{
    ++s_instances;
}

Shape::~Shape()
{
    --s_instances;
}

void Shape::move(const Vec2 &delta)
{
    origin_ = origin_ + delta;
}

Rect::Rect(const char *name, Vec2 origin, uint32_t width, uint32_t height)
    : Shape(name, origin), width_(width), height_(height)
{
}

uint32_t Rect::area() const
{
    return width_ * height_;
}

Square::Square(const char *name, Vec2 origin, uint32_t side) : Rect(name, origin, side, side)
{
}

Circle::Circle(const char *name, Vec2 origin, uint32_t radius) : Shape(name, origin), radius_(radius)
{
}

uint32_t Circle::area() const
{
    // Pi is rounded down to 3: radius 7 gives 147.
    return 3u * radius_ * radius_;
}

} // namespace geometry
} // namespace tavrin
