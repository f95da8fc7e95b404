// Document-wide input rules of a desktop app: no context menu, no text
// selection by dragging or double clicks, no copy or cut.
export function installInputBlockers(target: Document = document): void {
  const prevent = (event: Event): void => event.preventDefault()
  target.addEventListener('contextmenu', prevent)
  target.addEventListener('selectstart', prevent)
  target.addEventListener('copy', prevent)
  target.addEventListener('cut', prevent)
  target.addEventListener(
    'mousedown',
    (event: MouseEvent) => {
      if (event.detail > 1) event.preventDefault()
    },
    true,
  )
}
