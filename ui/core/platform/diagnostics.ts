// Window-size diagnostics for developers (console only, never the log).
const DEBOUNCE_MS = 100

function printSize(): void {
  console.log(
    `🖥️ 窗口 ${window.innerWidth}x${window.innerHeight} | 屏幕 ${screen.width}x${screen.height} | DPR ${window.devicePixelRatio} | 可用 ${screen.availWidth}x${screen.availHeight}`,
  )
}

/** Starts printing; returns the function that stops it. */
export function startWindowDiagnostics(): () => void {
  let pending: ReturnType<typeof setTimeout> | undefined
  const onResize = (): void => {
    clearTimeout(pending)
    pending = setTimeout(printSize, DEBOUNCE_MS)
  }
  printSize()
  window.addEventListener('resize', onResize)
  return () => {
    window.removeEventListener('resize', onResize)
    clearTimeout(pending)
  }
}
