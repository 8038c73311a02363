// Shadows SDL for the code forbidden.h guards.
#error "SDL: only machine/host/ talks to the window system"
