/*
 * Declares a small shape hierarchy and two utility templates. Shape holds the name and origin,
 * while derived classes supply the dimensions and answer area through a virtual call, so callers
 * can work through Shape pointers. The queue is independent of the shapes and stores its items
 * inside the object, without allocation.
 */
#ifndef TAVRIN_FW_GEOMETRY_H
#define TAVRIN_FW_GEOMETRY_H

#include <stdint.h>

namespace tavrin {
namespace geometry {

struct Vec2 {
    int32_t x;
    int32_t y;

    Vec2 operator+(const Vec2 &other) const { return Vec2{x + other.x, y + other.y}; }
    int32_t dot(const Vec2 &other) const;
};

class Shape {
public:
    explicit Shape(const char *name, Vec2 origin);
    virtual ~Shape();

    virtual uint32_t area() const = 0;
    // Circle does not override this, so it reports "shape".
    virtual const char *kind() const { return "shape"; }
    void move(const Vec2 &delta);

    const char *name() const { return name_; }
    Vec2 origin() const { return origin_; }
    static uint32_t instances() { return s_instances; }

protected:
    const char *name_;
    Vec2 origin_;

private:
    static uint32_t s_instances;
};

class Rect : public Shape {
public:
    Rect(const char *name, Vec2 origin, uint32_t width, uint32_t height);
    uint32_t area() const override;
    const char *kind() const override { return "rect"; }

protected:
    uint32_t width_;
    uint32_t height_;
};

class Square final : public Rect {
public:
    Square(const char *name, Vec2 origin, uint32_t side);
    const char *kind() const override { return "square"; }
};

class Circle : public Shape {
public:
    Circle(const char *name, Vec2 origin, uint32_t radius);
    uint32_t area() const override;

private:
    uint32_t radius_;
};

} // namespace geometry

namespace util {

/* Fixed-capacity queue: a class template with a non-type parameter. */
template <typename T, unsigned N>
class RingBuffer {
public:
    bool push(const T &value)
    {
        // A full queue refuses the new value and keeps the old ones.
        if (count_ == N)
            return false;
        // The write slot follows from head and count: with N 8, head 6 and count 3, it is slot 1.
        items_[(head_ + count_) % N] = value;
        ++count_;
        return true;
    }

    bool pop(T &out)
    {
        // When the queue is empty, out keeps its previous value.
        if (count_ == 0)
            return false;
        out = items_[head_];
        head_ = (head_ + 1) % N;
        --count_;
        return true;
    }

    unsigned size() const { return count_; }
    static constexpr unsigned capacity() { return N; }

private:
    T items_[N] = {};
    unsigned head_ = 0;
    unsigned count_ = 0;
};

template <typename T>
T max_of(T a, T b)
{
    return a < b ? b : a;
}

} // namespace util
} // namespace tavrin

#endif
