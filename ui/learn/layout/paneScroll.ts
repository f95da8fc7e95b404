// The layout's content pane scrolls by itself (the window does not), so the
// router's own scroll handling never reaches it: a newly opened screen starts
// at the pane's top, and back/forward returns to where that screen was left.
import type { Router } from 'vue-router'

export interface ScrollPane {
  scrollTop: number
}

export interface PaneScroll {
  /** Applies the pending position again once the new screen is in the pane (after its transition). */
  settle: () => void
  uninstall: () => void
}

export function installPaneScroll(router: Router, pane: () => ScrollPane | null | undefined): PaneScroll {
  const left = new Map<string, number>() // fullPath → scrollTop when the learner left it
  let popped = false
  let target = 0

  const settle = (): void => {
    const el = pane()
    if (el) el.scrollTop = target
  }
  // Called only for the browser's back/forward (and history.go), never for push or replace.
  const stopListening = router.options.history.listen(() => {
    popped = true
  })
  const removeBefore = router.beforeEach((_to, from) => {
    const el = pane()
    if (el) left.set(from.fullPath, el.scrollTop)
  })
  const removeAfter = router.afterEach((to, _from, failure) => {
    const wasPop = popped
    popped = false
    if (failure) return
    target = wasPop ? (left.get(to.fullPath) ?? 0) : 0
    settle()
  })
  return {
    settle,
    uninstall: () => {
      stopListening()
      removeBefore()
      removeAfter()
    },
  }
}
