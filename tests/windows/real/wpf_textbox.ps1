# For tests/windows/real/run.py: a WPF window titled TITLE with one text box holding TEXT, of
# which LENGTH characters (UTF-16 units) from START are selected, the box focused.
#   powershell -NoProfile -STA -File wpf_textbox.ps1 TITLE TEXT START LENGTH
param([string]$Title, [string]$Text, [int]$Start, [int]$Length)
Add-Type -AssemblyName PresentationFramework
$window = New-Object System.Windows.Window
$window.Title = $Title
$window.Width = 480
$window.Height = 160
$box = New-Object System.Windows.Controls.TextBox
$box.Text = $Text
$window.Content = $box
$window.Add_ContentRendered({
    $box.Focus() | Out-Null
    $box.Select($Start, $Length)
  })
$window.ShowDialog() | Out-Null
