"""The window as the desktop sees it, and the first pages it loads."""

import re
import unittest

from world import ADD_DRAG_BAR, REMOVE_DRAG_BAR, SCREEN, TAVELO_E2E_BIN, WM_CLASS, WorldCase, wait_for


class WindowTest(WorldCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        w = cls.world
        cls.host = w.start_host(TAVELO_E2E_BIN)
        cls.window = w.wait_window(pid=cls.host.pid)
        cls.boot = w.page.wait_report("boot")
        cls.index = w.page.wait_report("index")
        # What the window looked like at start, before any test resizes it.
        cls.start_geometry = w.geometry(cls.window)
        cls.start_viewport = w.page.eval("return [innerWidth, innerHeight]")
        cls.props = {name: w.prop(cls.window, name) for name in (
            "WM_CLASS", "_NET_WM_NAME", "_MOTIF_WM_HINTS", "_NET_WM_STATE")}
        cls.icon = w.xprop("-id", str(cls.window), "_NET_WM_ICON")

    def test_opens_400_by_600_in_the_middle_of_the_screen(self):
        width, height = 400, 600
        centre = ((SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2)
        self.assertEqual(self.start_geometry, (*centre, width, height))
        # No frame: the page gets the whole window.
        self.assertEqual(self.start_viewport, [width, height])

    def test_has_no_decorations(self):
        flags, _functions, decorations = (int(x, 16) for x in self.props["_MOTIF_WM_HINTS"].split(",")[:3])
        self.assertTrue(flags & 2, "the decorations field is set")
        self.assertEqual(decorations, 0)

    def test_is_above_and_in_the_taskbar(self):
        state = self.props["_NET_WM_STATE"] or ""
        self.assertIn("_NET_WM_STATE_ABOVE", state)
        self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", state)

    def test_identity(self):
        self.assertEqual(self.props["_NET_WM_NAME"], '"تافيلو"')
        instance = re.findall(r'"([^"]*)"', self.props["WM_CLASS"])[0]
        self.assertEqual(instance, WM_CLASS)

    def test_has_a_32_pixel_icon(self):
        self.assertIn("Icon (32 x 32)", self.icon)

    def test_cannot_shrink_below_300_by_320_but_can_grow(self):
        w = self.world
        try:
            w.xdotool("windowsize", self.window, 100, 100)
            got = w.wait_geometry(self.window, lambda g: g[2:] == (300, 320))
            self.assertEqual(got[2:], (300, 320))
            w.xdotool("windowsize", self.window, 1000, 900)
            got = w.wait_geometry(self.window, lambda g: g[2:] == (1000, 900))
            self.assertEqual(got[2:], (1000, 900))
            # The page follows, a moment later.
            viewport = []
            try:
                wait_for("the page to follow", lambda: viewport.append(
                    w.page.eval("return [innerWidth, innerHeight]")) or viewport[-1] == [1000, 900], 10)
            except TimeoutError:
                pass
            self.assertEqual(viewport[-1], [1000, 900])
        finally:
            w.xdotool("windowsize", self.window, 400, 600)

    def test_opens_boot_then_hands_over_to_index(self):
        self.assertEqual(self.boot["href"], "tavelo://localhost/boot.html")
        self.assertEqual(self.index["href"], "tavelo://localhost/index.html")
        self.assertLessEqual(self.boot["time"], self.index["time"])
        # Both pages run with the bridge in place before their own scripts.
        self.assertEqual([self.boot["bridge"], self.index["bridge"]], ["object", "object"])
        pages = [r["page"] for r in self.world.page.reports]
        self.assertEqual(pages, ["boot", "index"], "each page loads once")


class ShadowTest(WorldCase):
    """A compositing desktop whose window manager takes client-side shadows:
    the frameless window gets its shadow and stays frameless."""

    world_options = {"compositor": True}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        w = cls.world
        cls.host = w.start_host(TAVELO_E2E_BIN)
        cls.window = w.wait_window(pid=cls.host.pid)
        w.page.wait_report("index")

    def extents(self):
        return [int(x) for x in self.world.prop(self.window, "_GTK_FRAME_EXTENTS").split(",")]

    def viewport(self):
        return self.world.page.eval("return [innerWidth, innerHeight]")

    def test_has_a_shadow_around_a_400_by_600_page_and_no_frame(self):
        w = self.world
        left, right, top, bottom = self.extents()
        self.assertTrue(all(e > 0 for e in (left, right, top, bottom)), "GTK draws a shadow")
        _, _, width, height = w.geometry(self.window)
        # The shadow is all there is around the page: no title bar, no border.
        self.assertEqual((width - left - right, height - top - bottom), (400, 600))
        self.assertEqual(self.viewport(), [400, 600])
        decorations = int(w.prop(self.window, "_MOTIF_WM_HINTS").split(",")[2], 16)
        self.assertEqual(decorations, 0, "the manager adds no frame")
        self.assertIs(w.page.eval("return await TaveloHost.window.isDecorated()"), False)

    def test_cannot_shrink_the_page_below_300_by_320(self):
        w = self.world
        left, right, top, bottom = self.extents()
        # The X window holds the shadow as well as the page.
        self.addCleanup(w.xdotool, "windowsize", self.window, 400 + left + right, 600 + top + bottom)
        w.xdotool("windowsize", self.window, 100, 100)
        seen = []
        try:
            wait_for("the page at its minimum", lambda: seen.append(self.viewport()) or seen[-1] == [300, 320], 10)
        except TimeoutError:
            pass
        self.assertEqual(seen[-1], [300, 320])

    def test_the_drag_area_moves_the_window(self):
        w = self.world
        w.page.eval(ADD_DRAG_BAR)
        self.addCleanup(w.page.eval, REMOVE_DRAG_BAR)
        x, y, _, _ = w.geometry(self.window)
        left, _, top, _ = self.extents()
        px, py = x + left + 200, y + top + 20
        w.xdotool("mousemove", px, py)
        w.xdotool("mousedown", 1)
        # The press has reached the page once a later call is answered.
        w.page.eval("await TaveloHost.window.isVisible(); return 1")
        for step in range(1, 11):
            w.xdotool("mousemove", px + 10 * step, py + 8 * step)
        w.xdotool("mouseup", 1)
        moved = w.wait_geometry(self.window, lambda g: (g[0], g[1]) == (x + 100, y + 80))
        self.assertEqual((moved[0], moved[1]), (x + 100, y + 80))


if __name__ == "__main__":
    unittest.main()
