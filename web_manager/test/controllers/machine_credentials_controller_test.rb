require "test_helper"

# A trusted machine's enrolment on its page, and an administrator letting it enrol again.
class MachineCredentialsControllerTest < ActionDispatch::IntegrationTest
  setup do
    { alpha: "2026-01-02 03:04:05", beta: "2026-02-03 04:05:06", hostile: "2026-03-04 05:06:07" }.each do |name, time|
      MachineCredential.create!(machine: machines(name).id, credential: "salt$hash-#{name}", created_at: time)
    end
  end

  def enrolled
    MachineCredential.order(:machine).pluck(:machine)
  end

  test "an enrolled machine shows since when, and its credential is deleted on request" do
    sign_in_as users(:admin)
    alpha = machines(:alpha)
    get machine_path(alpha)
    assert_select "#trust .badge", "trusted"
    assert_select "#trust", /Enrolled on the trusted link since 2026-01-02 03:04:05/
    assert_select "#trust form[action=?][method=post] input[name=_method][value=delete]", machine_credential_path(alpha)
    refute_includes response.body, "salt$hash", "the stored credential never reaches a page"

    delete machine_credential_path(alpha)
    assert_redirected_to machine_path(alpha)
    follow_redirect!
    assert_select ".flash.notice", "Machine 1 (alpha) may enrol again with the enrolment secret."
    assert_select "#trust .badge", "not enrolled"
    assert_select "#trust form", 0
    assert_equal [2, 3], enrolled

    # Again, and for a machine that does not exist: nothing else changes.
    delete machine_credential_path(alpha)
    follow_redirect!
    assert_select ".flash.notice", "Machine 1 (alpha) is not enrolled on the trusted link; nothing changed."
    delete machine_credential_path(999)
    assert_response :not_found
    assert_equal [2, 3], enrolled

    # A name an agent chose is text in the notice, never markup.
    delete machine_credential_path(machines(:hostile))
    follow_redirect!
    assert_includes response.body, "Machine 3 (&lt;script&gt;document.title="
    refute_includes response.body, "<script>document.title="
    assert_equal [2], enrolled
  end

  test "nothing is deleted for a visitor or for a request without the form's token" do
    delete machine_credential_path(machines(:beta))
    assert_redirected_to sign_in_path
    assert_equal [1, 2, 3], enrolled

    sign_in_as users(:admin)
    ActionController::Base.allow_forgery_protection = true
    begin
      delete machine_credential_path(machines(:beta))
      assert_response :unprocessable_entity
    ensure
      ActionController::Base.allow_forgery_protection = false
    end
    assert_equal [1, 2, 3], enrolled
  end

  test "a database made before trusted agents shows nothing about trust and has nothing to delete" do
    sign_in_as users(:admin)
    # Undone with the test's transaction on both databases.
    ActiveRecord::Base.connection.execute("DROP TABLE machine_credentials")
    get machine_path(machines(:alpha))
    assert_response :success
    assert_select "#trust", 0
    refute_includes response.body, "trusted link"

    delete machine_credential_path(machines(:alpha))
    assert_redirected_to machine_path(machines(:alpha))
    follow_redirect!
    assert_select ".flash.notice", "Machine 1 (alpha) is not enrolled on the trusted link; nothing changed."
  end
end
