// Pictures, controls and the picture button.
//
// An NPicture holds drawing operations recorded by a view between BeginPicture and
// EndPicture, in that view's coordinates: colour changes, lines, rectangles, fills and
// strings. DrawPicture replays them in any view, moved by the given offset; the view's own
// colours are restored afterwards. A string keeps the font it was drawn in, and replays in it
// whatever the replaying view's font.
//
// An NControl sends a copy of its message to its target when invoked. It keeps its own copy
// of the message it is given: the caller keeps the one it passed. NPictureButton keeps its
// own copies of its two pictures as well, so the caller may delete or reuse its pictures.
#pragma once

#include <nelk/interface.h>

#include <memory>

namespace nelk::detail {
struct PictureOp;
}

class NELK_API NPicture {
public:
    NPicture();
    NPicture(const NPicture& other);
    NPicture& operator=(const NPicture& other);
    ~NPicture();

    int32 CountOperations() const;
    bool IsEmpty() const { return CountOperations() == 0; }

private:
    friend class NView;

    std::vector<nelk::detail::PictureOp> operations;
};

enum : uint32 {
    N_ONE_STATE_BUTTON = 0,
    N_TWO_STATE_BUTTON = 1,
};

enum : int32 {
    N_CONTROL_OFF = 0,
    N_CONTROL_ON = 1,
};

class NELK_API NControl : public NView {
public:
    NControl(
        NRect frame, const char* name, const NMessage* message, uint32 resizing_mode, uint32 flags);
    ~NControl() override;

    // The target handler, and the looper it belongs to when it has none of its own yet. With
    // neither, messages go to the control's window.
    status_t SetTarget(NHandler* target, NLooper* looper = nullptr);
    NHandler* Target(NLooper** looper = nullptr) const;

    // Copies message; null clears it.
    void SetMessage(const NMessage* message);
    const NMessage* Message() const { return message.get(); }
    uint32 Command() const { return message ? message->what : 0; }

    virtual void SetValue(int32 value);
    int32 Value() const { return value; }
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return enabled; }

    // Sends one copy of the message (or of the given one) to the target.
    virtual status_t Invoke(const NMessage* message = nullptr);

    // A control takes its parent's view colour when it joins a window, so that what it does
    // not draw matches what it sits on.
    void AttachedToWindow() override;

private:
    std::unique_ptr<NMessage> message;
    NHandler* target = nullptr;
    NLooper* target_looper = nullptr;
    int32 value = N_CONTROL_OFF;
    bool enabled = true;
};

// A one-state button shows its on picture only while the pointer is held down inside it, and
// sends its message when released inside. Releasing outside sends nothing. A two-state button
// flips its value on each click and shows the picture of its value.
class NELK_API NPictureButton : public NControl {
public:
    NPictureButton(NRect frame, const char* name, const NPicture* off, const NPicture* on,
        const NMessage* message, uint32 behavior = N_ONE_STATE_BUTTON,
        uint32 resizing_mode = N_FOLLOW_LEFT | N_FOLLOW_TOP,
        uint32 flags = N_WILL_DRAW | N_NAVIGABLE);
    ~NPictureButton() override;

    void Draw(NRect update) override;
    void MouseDown(NPoint where) override;
    void MouseUp(NPoint where) override;
    void MouseMoved(NPoint where, uint32 transit, const NMessage* drag) override;

    void SetEnabledOff(const NPicture* picture);
    void SetEnabledOn(const NPicture* picture);
    const NPicture* EnabledOff() const { return &off_picture; }
    const NPicture* EnabledOn() const { return &on_picture; }
    uint32 Behavior() const { return behavior; }
    bool IsTracking() const { return tracking; }
    // Whether the on picture shows now.
    bool IsShowingOn() const;

private:
    NPicture off_picture;
    NPicture on_picture;
    uint32 behavior;
    bool tracking = false;
    bool inside = false;
};
