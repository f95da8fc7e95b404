// The application update check runs once, shortly after start-up. The check
// itself arrives with the update feature; until then it does nothing.
export async function runUpdateCheck(): Promise<void> {
  // intentionally empty
}
