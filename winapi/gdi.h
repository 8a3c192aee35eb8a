// Win32 stand-in: device contexts and fonts, enough to measure text.
//
// Nothing is drawn. A font is a fixed cell: every UTF-16 unit of a text is
// one cell wide, and a text is one cell high. Fonts are made with
// winapi_create_cell_font; the stock system font (the one a fresh device
// context holds) has an 8 x 16 cell. GetDC hands out a new context for a
// window of this process (or the screen, for null) each time; ReleaseDC ends
// it. A window answers WM_GETFONT only when its own procedure does (the
// default procedure answers null, meaning the system font).
//
// Tested by tests/winapi/session_support_test.cpp.
#pragma once

#include "winapi/window.h"

typedef struct HDC__* HDC;
typedef struct HGDIOBJ__* HGDIOBJ;
typedef struct HFONT__* HFONT;
typedef struct HBITMAP__* HBITMAP;

struct SIZE {
  LONG cx;
  LONG cy;
};

constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_PAINT = 0x000F;

constexpr int SYSTEM_FONT = 13;
constexpr UINT OBJ_FONT = 6;
constexpr int kSystemFontCellWidth = 8;
constexpr int kSystemFontCellHeight = 16;

// The stock system font for SYSTEM_FONT; null for any other stock object.
HGDIOBJ GetStockObject(int which);
// A new context holding the system font; null (ERROR_INVALID_WINDOW_HANDLE)
// for a window that is not one of this process.
HDC GetDC(HWND hwnd);
// 1 when the context was one of GetDC's for that window, else 0.
int ReleaseDC(HWND hwnd, HDC dc);
// Selects a font into the context; the font it held. Null for anything
// that is not a live font or context.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// The font the context holds (OBJ_FONT only); null otherwise.
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
// Size of the first `count` units of text in the context's font: count cells
// wide, one cell high. FALSE for a bad context, a negative count or a null
// text or size.
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);
// Ends a font made by winapi_create_cell_font (stock fonts stay).
BOOL DeleteObject(HGDIOBJ object);

// ---- Test hooks of the layer ----
// A font whose cell is width x height pixels.
HFONT winapi_create_cell_font(int width, int height);
