// Download progress as the toast shows it: nothing without a content length,
// otherwise the rounded percentage of bytes received, at most 100.
export class DownloadProgress {
  private contentLength = 0
  private received = 0

  start(contentLength: number | null | undefined): void {
    this.contentLength = contentLength && contentLength > 0 ? contentLength : 0
    this.received = 0
  }

  /** Adds a chunk; answers the percentage to show, or null when none is shown. */
  chunk(length: number): number | null {
    this.received += length
    if (this.contentLength <= 0) return null
    return Math.min(100, Math.round((this.received * 100) / this.contentLength))
  }
}
